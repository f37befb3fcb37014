#include "quarn_proc/command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "quarn_proc/appimage_env.hpp"

extern char** environ;

namespace quarn_proc {
namespace {

bool is_executable_file(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string resolve_program(const std::string& program, const std::vector<std::string>& environment) {
  if (program.find('/') != std::string::npos) return program;
  std::string search = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : environment)
    if (entry.starts_with("PATH=")) search = entry.substr(5);
  std::size_t start = 0;
  while (start <= search.size()) {
    const auto end = search.find(':', start);
    const std::string folder = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return program;
}

void close_pair(int pair[2]) {
  if (pair[0] >= 0) close(pair[0]);
  if (pair[1] >= 0) close(pair[1]);
}

}  // namespace

Command::Command(std::string program) : program_(std::move(program)) {}

Command& Command::arg(std::string argument) {
  arguments_.push_back(std::move(argument));
  return *this;
}
Command& Command::args(const std::vector<std::string>& arguments) {
  arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
  return *this;
}
Command& Command::env(const std::string& name, std::string value) {
  removals_.erase(name);
  overrides_[name] = std::move(value);
  return *this;
}
Command& Command::env_remove(const std::string& name) {
  overrides_.erase(name);
  removals_.insert(name);
  return *this;
}
Command& Command::env_clear() {
  overrides_.clear();
  removals_.clear();
  clear_environment_ = true;
  return *this;
}
Command& Command::current_dir(std::filesystem::path folder) {
  folder_ = std::move(folder);
  return *this;
}
Command& Command::pre_exec(PreExecHook hook) {
  hooks_.push_back(hook);
  return *this;
}
Command& Command::standard_input(Stdio mode) {
  stdin_ = mode;
  return *this;
}
Command& Command::standard_output(Stdio mode) {
  stdout_ = mode;
  return *this;
}
Command& Command::standard_error(Stdio mode) {
  stderr_ = mode;
  return *this;
}

std::vector<std::string> Command::child_environment() const {
  std::vector<std::string> result;
  if (!clear_environment_) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      const std::string name(text.substr(0, equals));
      if (removals_.contains(name) || overrides_.contains(name)) continue;
      result.emplace_back(text);
    }
  }
  for (const auto& [name, value] : overrides_) result.push_back(name + "=" + value);
  return result;
}

std::expected<Child, OsError> Command::spawn() const {
  std::vector<std::string> environment = child_environment();
  const std::string path = resolve_program(program_, environment);
  std::vector<std::string> argument_texts{program_};
  argument_texts.insert(argument_texts.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  const std::string folder = folder_ ? folder_->string() : std::string();

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  auto fail = [&](int code) -> std::expected<Child, OsError> {
    close_pair(in), close_pair(out), close_pair(err), close_pair(report);
    return std::unexpected(os_error(code));
  };
  if ((stdin_ == Stdio::Piped && pipe2(in, O_CLOEXEC) != 0) || (stdout_ == Stdio::Piped && pipe2(out, O_CLOEXEC) != 0) ||
      (stderr_ == Stdio::Piped && pipe2(err, O_CLOEXEC) != 0) || pipe2(report, O_CLOEXEC) != 0)
    return fail(errno);

  const pid_t pid = fork();
  if (pid < 0) return fail(errno);
  if (pid == 0) {
    // Child: only calls that are safe between fork and exec.
    auto setup = [&](Stdio mode, int pair[2], int target, bool reading) -> bool {
      if (mode == Stdio::Inherit) return true;
      int fd;
      if (mode == Stdio::Null) {
        fd = open("/dev/null", (reading ? O_RDONLY : O_WRONLY) | O_CLOEXEC);  // only the copy on `target` stays
        if (fd < 0) return false;
      } else {
        fd = reading ? pair[0] : pair[1];
      }
      return dup2(fd, target) >= 0;
    };
    bool ok = setup(stdin_, in, 0, true) && setup(stdout_, out, 1, false) && setup(stderr_, err, 2, false);
    if (ok && !folder.empty() && chdir(folder.c_str()) != 0) ok = false;
    for (std::size_t i = 0; ok && i < hooks_.size(); ++i) ok = hooks_[i]();
    if (ok) execve(path.c_str(), argv.data(), envp.data());
    const int code = errno;
    ssize_t ignored = write(report[1], &code, sizeof code);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  report[1] = -1;
  int code = 0;
  ssize_t n;
  do n = read(report[0], &code, sizeof code);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  report[0] = -1;
  if (n == static_cast<ssize_t>(sizeof code)) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(code);
  }
  Child child;
  child.pid = pid;
  if (stdin_ == Stdio::Piped) child.stdin_fd = in[1], close(in[0]);
  if (stdout_ == Stdio::Piped) child.stdout_fd = out[0], close(out[1]);
  if (stderr_ == Stdio::Piped) child.stderr_fd = err[0], close(err[1]);
  return child;
}

std::expected<int, OsError> wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  return status;
}

bool clear_signal_mask() {
  sigset_t empty;
  sigemptyset(&empty);
  pthread_sigmask(SIG_SETMASK, &empty, nullptr);
  return true;
}

void prepare_child_command(Command& command) {
  command.pre_exec(&clear_signal_mask);
  const auto& decision = appimage_env::scrub();
  for (const auto& name : decision.removed_variables) command.env_remove(name);
  if (decision.filtered_data_dirs) command.env("XDG_DATA_DIRS", *decision.filtered_data_dirs);
}

const std::vector<std::string>& scrubbed_variable_names() { return appimage_env::scrub().removed_variables; }

void clear_git_environment(Command& command) {
  static constexpr const char* kFixed[] = {"GIT_DIR",
                                           "GIT_WORK_TREE",
                                           "GIT_INDEX_FILE",
                                           "GIT_COMMON_DIR",
                                           "GIT_OBJECT_DIRECTORY",
                                           "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                           "GIT_NAMESPACE",
                                           "GIT_PREFIX",
                                           "GIT_INDEX_VERSION",
                                           "GIT_CONFIG_PARAMETERS",
                                           "GIT_CONFIG_COUNT"};
  for (const char* name : kFixed) command.env_remove(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_")) command.env_remove(name);
  }
}

}  // namespace quarn_proc
