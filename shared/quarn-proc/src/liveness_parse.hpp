#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn_proc/liveness.hpp"

// The arithmetic of the liveness answers, apart from the files they read.
namespace quarn_proc::liveness_detail {

// The boot moment of a /proc/stat text.
[[nodiscard]] std::optional<std::uint64_t> boot_time_from_text(std::string_view stat_text);

// The start moment from the bytes of /proc/<pid>/stat, the clock ticks per
// second and the boot moment.
[[nodiscard]] std::optional<StartMoment> start_moment_from_stat(std::string_view stat_bytes, long ticks_per_second,
                                                                std::optional<std::uint64_t> boot);

}  // namespace quarn_proc::liveness_detail
