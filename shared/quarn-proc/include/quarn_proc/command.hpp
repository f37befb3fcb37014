#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarn_proc/os_error.hpp"

namespace quarn_proc {

// A hook that runs in the child between fork and exec. It may only make calls
// that are safe there (no allocation, no locks); returning false aborts the
// spawn with the errno the hook left.
using PreExecHook = bool (*)();

enum class Stdio { Inherit, Null, Piped };

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;   // set when standard input is Piped
  int stdout_fd = -1;  // set when standard output is Piped
  int stderr_fd = -1;  // set when standard error is Piped
  std::optional<int> status;  // the wait status, once reaped by wait_until
};

// The child-command builder every component starts external programs with.
// It is prepared by prepare_child_command right after it is made.
class Command {
 public:
  explicit Command(std::string program);

  Command& arg(std::string argument);
  Command& args(const std::vector<std::string>& arguments);
  // Sets a variable in the child's environment (undoing a removal of it).
  Command& env(const std::string& name, std::string value);
  // Removes a variable from the child's environment, whatever the process holds at spawn time.
  Command& env_remove(const std::string& name);
  Command& env_clear();
  Command& current_dir(std::filesystem::path folder);
  Command& pre_exec(PreExecHook hook);
  Command& standard_input(Stdio mode);
  Command& standard_output(Stdio mode);
  Command& standard_error(Stdio mode);

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::map<std::string, std::string>& env_overrides() const { return overrides_; }
  const std::set<std::string>& env_removals() const { return removals_; }
  const std::vector<PreExecHook>& pre_exec_hooks() const { return hooks_; }

  // The environment the child gets, as "NAME=value" entries.
  std::vector<std::string> child_environment() const;

  // Starts the child (the program is searched in PATH when it has no "/").
  std::expected<Child, OsError> spawn() const;

 private:
  std::string program_;
  std::vector<std::string> arguments_;
  std::map<std::string, std::string> overrides_;
  std::set<std::string> removals_;
  bool clear_environment_ = false;
  std::optional<std::filesystem::path> folder_;
  std::vector<PreExecHook> hooks_;
  Stdio stdin_ = Stdio::Inherit;
  Stdio stdout_ = Stdio::Inherit;
  Stdio stderr_ = Stdio::Inherit;
};

// Waits for a child and returns its raw wait status.
std::expected<int, OsError> wait_child(pid_t pid);

// Gives the child an empty signal mask and strips the foreign AppImage
// variables; called on every child command right after it is made.
void prepare_child_command(Command& command);

// The names of the variables the environment scrub withholds from the
// program and its children (the foreign AppImage variables), in their fixed
// order; empty when nothing was judged foreign.
const std::vector<std::string>& scrubbed_variable_names();

// The pre-exec hook that empties the signal mask (start-up blocks SIGINT,
// SIGTERM and SIGHUP, and a blocked mask survives exec).
bool clear_signal_mask();

// Removes git's repository-selecting variables from a git child.
void clear_git_environment(Command& command);

}  // namespace quarn_proc
