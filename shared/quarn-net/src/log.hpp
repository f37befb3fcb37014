#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace quarn_net {

// Writes one "info" line of the program's components through the log facade,
// when the program's log lets them through; the target is the calling source
// file's path under the project root.
void net_log(std::string_view message, std::source_location where = std::source_location::current());
[[nodiscard]] bool net_log_enabled();

}  // namespace quarn_net
