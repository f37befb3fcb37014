#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn_launch::detail {

// The process-wide launch counter shared by opens and creates; the first
// id is 1.
std::uint64_t next_launch_id();

// How many registrations of the path wait for its failed-create handling to
// end (tests wait on it to know a registration is held back).
std::size_t creates_waiting(std::string_view project_path);

}  // namespace quarn_launch::detail
