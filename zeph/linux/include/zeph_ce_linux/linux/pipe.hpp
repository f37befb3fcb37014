#pragma once

// Reading a pipe another program writes (a selection transfer), with a
// time-out per wait so that a peer that never closes its end cannot hang us.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zeph_ce_linux::linux {

enum class PipeErrorKind : std::uint8_t { Os, TimedOut };

struct PipeError {
  PipeErrorKind kind = PipeErrorKind::Os;
  std::string detail;
  const std::string& text() const { return detail; }
};

// Takes `fd` and always closes it. Waits at most `timeout` for each chunk
// (not for the whole transfer); end of file gives everything read so far.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, PipeError> read_fd(int fd, std::chrono::nanoseconds timeout);

// A duration the way logs and errors write it: "500ms", "1.5s", "250µs".
[[nodiscard]] std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace zeph_ce_linux::linux
