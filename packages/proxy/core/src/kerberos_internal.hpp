#pragma once

#include <string>

namespace proxy_core::kerberos::detail {

// The GSSAPI library file; tests point it elsewhere before the first load.
std::string& library_name();

}  // namespace proxy_core::kerberos::detail
