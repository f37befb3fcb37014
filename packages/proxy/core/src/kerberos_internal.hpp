#pragma once

#include <string>
#include <vector>

namespace proxy_core::kerberos::detail {

// The library names tried in order; tests point them elsewhere before first use.
std::vector<std::string>& library_names();

}  // namespace proxy_core::kerberos::detail
