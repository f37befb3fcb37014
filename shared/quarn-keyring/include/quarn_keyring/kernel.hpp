#pragma once

#include <string>
#include <vector>

namespace quarn_keyring::kernel {

// The keyring-probe mode of the program: given the arguments after the
// program name ("--internal-keyutils-ring-probe", keyring id, service,
// account), writes "found" or "absent" and a newline to standard output and
// returns 0 in every case.
int run_ring_probe_child(const std::vector<std::string>& arguments);

}  // namespace quarn_keyring::kernel
