#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace foundation_testing {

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

// A child that runs while the test goes on (to signal it, or to start a second
// one beside it). Standard output and error are collected in memory files;
// standard input is /dev/null. The destructor kills a child still running.
class BackgroundChild {
 public:
  explicit BackgroundChild(const ChildOptions& options);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  int pid() const { return pid_; }
  void signal(int signal_number) const;
  // True while the child has not ended (it is reaped when it has).
  bool running();
  // Waits for the end; past the deadline the group is killed and the
  // result says timed_out.
  ChildResult wait(std::chrono::milliseconds deadline);

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Path of the running test program, for tests that re-run themselves as the
// "other process" of a cross-process case.
std::string self_executable();

}  // namespace foundation_testing
