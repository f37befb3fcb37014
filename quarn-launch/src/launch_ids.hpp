#pragma once

#include <cstdint>

namespace quarn_launch::detail {

// The process-wide launch counter shared by opens and creates; the first
// id is 1.
std::uint64_t next_launch_id();

}  // namespace quarn_launch::detail
