#pragma once

#include <string>
#include <string_view>

namespace quarn_net {

// Writes through the application's log hook when it is installed and enabled.
void net_log(std::string_view target, std::string_view message);
bool net_log_enabled();

}  // namespace quarn_net
