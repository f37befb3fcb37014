#pragma once

#include <string>
#include <string_view>

namespace quarn_redact::url {

// Replaces the user information of every URL ("user:pass" between "://" and
// the last "@" before the first slash or whitespace) with "[redacted]".
[[nodiscard]] std::string redact_userinfo(std::string_view text);

}  // namespace quarn_redact::url
