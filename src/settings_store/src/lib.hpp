#pragma once

#include <string_view>

namespace quarn_zeph::settings_store::detail {

// Records of the application log under the target "settings_store".
void log_warn(std::string_view message);

}  // namespace quarn_zeph::settings_store::detail
