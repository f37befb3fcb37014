#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn_releases {

// A module's catalog command without its leading installer-file placeholder
// ({FILENAME}, possibly in double quotes), trimmed; nothing when no usable
// command is left (none given, only white space, or a NUL character).
std::optional<std::string> normalize_module_command(const std::optional<std::string>& cmd);

}  // namespace quarn_releases
