#pragma once

#include <vector>

#include "quarn_proc/host_spawn.hpp"

namespace quarn_net {

// The changes to a child's environment that carry this program's proxy
// settings to it. The only settings read so far are the environment's own
// proxy variables, which a child inherits unchanged, so the list is empty.
std::vector<quarn_proc::EnvChange> apply_proxy_env();

}  // namespace quarn_net
