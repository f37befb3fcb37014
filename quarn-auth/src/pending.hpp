#pragma once

#include <cstdint>

namespace quarn_auth::channel::detail {

// Drops every pending browser sign-in registered before the given epoch.
void drop_pending_before(std::uint64_t epoch);

}  // namespace quarn_auth::channel::detail
