#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quarn_testing {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  // Replaces the whole environment when set ("NAME=value" entries).
  std::optional<std::vector<std::string>> environment;
  std::string working_directory;  // empty: the test's own
  std::string stdin_data;         // written, then standard input is closed
  std::chrono::milliseconds deadline{std::chrono::seconds(30)};
};

struct ChildResult {
  int exit_code = -1;    // -1 when the child did not exit normally
  int term_signal = 0;   // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;
  std::string err;
  bool exited_with(int code) const { return term_signal == 0 && exit_code == code; }
};

// Runs a child in its own process group, collects both output streams and
// kills the whole group when the deadline passes.
ChildResult run_child(const ChildOptions& options);

// Path of the running test program, for tests that re-run themselves as the
// "other process" of a cross-process case.
std::string self_executable();

}  // namespace quarn_testing
