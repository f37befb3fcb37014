#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace quarn_net {

// Writes through the application's log hook when it is installed and enabled;
// the target is the calling source file's path under the project root.
void net_log(std::string_view message, std::source_location where = std::source_location::current());
[[nodiscard]] bool net_log_enabled();

}  // namespace quarn_net
