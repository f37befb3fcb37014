#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_zeph/argv_gate.hpp"

// Measurement aids: named start-up marks and a report between fixed markers
// on standard output while QUARN_ZEPH_PERF is set (any value); without it a
// mark costs one flag test.
namespace quarn_zeph::perf {

// Records the first time of `name` (milliseconds since the Unix epoch); each
// new name recorded while "App Started" and "UI visible" both exist prints
// the start-up report.
void mark(std::string_view name);

// One frame's duration; the first one also marks "UI visible".
void record_frame_time(std::chrono::microseconds duration);

// "<label>: N frames | p50 .. ms | p95 .. ms | p99 .. ms | max .. ms | mean .. ms",
// none before the first frame.
[[nodiscard]] std::optional<std::string> frame_time_summary(std::string_view label);

// The report's text for the given marks ("UI visible" at `ui`, "App
// Started" at `app_started`, the creation time from START_TIME, when usable).
struct Mark {
  std::string name;
  std::int64_t millis = 0;
};
[[nodiscard]] std::string startup_report(const std::vector<Mark>& marks, std::int64_t ui, std::int64_t app_started,
                                         std::optional<double> creation);

// START_TIME as a usable creation time: a finite decimal above zero.
[[nodiscard]] std::optional<double> creation_time(const char* start_time);

}  // namespace quarn_zeph::perf

namespace quarn_zeph {

// The development switch "fake-projects" and its count (1000 when the next
// argument is not a plain unsigned number), from the launch arguments.
[[nodiscard]] std::optional<std::uint64_t> fake_projects_arg();
[[nodiscard]] std::optional<std::uint64_t> fake_projects_arg_from(const Args& launch_arguments);

}  // namespace quarn_zeph
