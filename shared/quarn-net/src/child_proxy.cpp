#include "quarn_net/child_proxy.hpp"

namespace quarn_net {

std::vector<quarn_proc::EnvChange> apply_proxy_env() { return {}; }

}  // namespace quarn_net
