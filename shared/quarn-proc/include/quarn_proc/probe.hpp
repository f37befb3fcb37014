#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarn_proc/command.hpp"
#include "quarn_proc/os_error.hpp"

// Short-lived external programs run with an absolute deadline: both output
// streams are drained on reader threads while the child runs, and a child
// still running at the deadline is killed with its process group.
namespace quarn_proc {

// An instant of the monotonic clock.
using Deadline = std::chrono::steady_clock::time_point;

// Now plus 10 seconds, the budget of most probes.
Deadline default_deadline();

// What a finished child left: every byte of both streams and its raw wait
// status (an exit code or the signal that ended it).
struct ProbeOutput {
  std::string standard_output;
  std::string standard_error;
  int status = 0;
};

struct ProbeOutcome {
  enum class Kind { Finished, Failed, TimedOut };
  Kind kind = Kind::TimedOut;
  ProbeOutput output;  // Finished
  OsError error;       // Failed: the start, thread, wait or read error as the system gave it

  bool finished() const { return kind == Kind::Finished; }
  bool timed_out() const { return kind == Kind::TimedOut; }
};

// Runs a prepared command until it exits or the deadline passes. Standard
// input becomes the null device and both output streams pipes, whatever the
// command said. Any exit status is Finished; TimedOut means the child was
// killed (or had exited but left a stream open past the deadline) and there
// is nothing left to clean up. Returns at most about 100 ms after the deadline.
ProbeOutcome run_with_timeout(const Command& command, Deadline deadline);

// The exit status of a child that has exited (it is reaped), nothing while it
// still runs at the deadline, or the wait error. Polls with a back-off of 1 to
// 20 ms.
std::expected<std::optional<int>, OsError> wait_until(Child& child, Deadline deadline);

// Kills the child's process group (the child alone when it leads none) and
// reaps it; a child that lingers past 100 ms is left to a detached reaper
// thread. Closes the child's descriptors. Reports nothing.
void kill_and_reap(Child child);

// Sends the kill of kill_and_reap without waiting.
void kill_process_group(const Child& child);

// Pre-exec hook: makes the child lead a session and process group of its
// own, so that a group kill reaches its descendants too.
bool start_new_session();

// What kind of file system the file lies on: 0 FUSE, 1 a tmpfs file with no
// links left (an unlinked or anonymous in-memory file), 2 anything else.
std::expected<int, OsError> executable_file_kind(const std::filesystem::path& path);

}  // namespace quarn_proc
