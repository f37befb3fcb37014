#pragma once

#include <string>
#include <string_view>

namespace quarn_project_validate::detail {

// The bytes as text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quarn_project_validate::detail
