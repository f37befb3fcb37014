#include "quarn_launch/spawn.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "launch_ids.hpp"
#include "quarn_launch/seam.hpp"
#include "quarn_net/child_proxy.hpp"
#include "foundation/debug_text.hpp"
#include "quarn_proc/text_forms.hpp"

namespace quarn_launch {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t>& running_count() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

std::atomic<std::int64_t>& early_limit_ms() {
  static std::atomic<std::int64_t> limit{3000};
  return limit;
}

bool start_session() {
  ::setsid();
  return true;
}

// The descriptor the next start on this thread hands to its child as 3.
// A fork copies the forking thread's value, and the start happens on the
// thread that built the command.
thread_local int t_env_fd = -1;

bool env_fd_as_three() {
  if (t_env_fd < 0) return true;
  if (t_env_fd == 3) {
    const int flags = ::fcntl(3, F_GETFD);
    return flags >= 0 && ::fcntl(3, F_SETFD, flags & ~FD_CLOEXEC) == 0;
  }
  return ::dup2(t_env_fd, 3) == 3;
}

std::optional<std::string> temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return folder;
}

const char* spawn_error_code(int error) {
  switch (error) {
    case ENOENT: return "ERROR.LAUNCH_EDITOR.ENOENT";
    case EPERM: return "ERROR.LAUNCH_EDITOR.EPERM";
    case EACCES: return "ERROR.LAUNCH_EDITOR.EACCES";
    case ENOTDIR: return "ERROR.LAUNCH_EDITOR.ENOTDIR";
    default: return "ERROR.LAUNCH_EDITOR.GENERIC";
  }
}

std::string joined(const CommandLine& args, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += separator;
    out += args[i];
  }
  return out;
}

std::string debug_list(const CommandLine& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += foundation::debug_quoted(args[i]);
  }
  return out + "]";
}

struct Built {
  std::optional<HostCommand> host;
  std::optional<quarn_proc::Command> direct;
  quarn_proc::Command& command() { return host ? host->command : *direct; }
  int env_fd() const { return host ? host->env_fd : -1; }
};

std::expected<Built, std::error_code> build_command(const std::string& program, const CommandLine& args,
                                                    const std::optional<std::string>& folder,
                                                    const std::vector<quarn_proc::EnvChange>& changes) {
  Built built;
  if (auto plan = flatpak_spawn_plan(program, args, folder, changes)) {
    auto host = host_spawn_command(*plan, folder);
    if (!host) return std::unexpected(host.error());
    built.host.emplace(std::move(*host));
  } else {
    built.direct.emplace(prepare_editor_command(program, args, folder));
  }
  for (const auto& change : changes) {
    if (change.value) {
      built.command().env(change.name, *change.value);
    } else {
      built.command().env_remove(change.name);
    }
  }
  return built;
}

std::expected<quarn_proc::Child, quarn_proc::OsError> start(Built& built) {
  t_env_fd = built.env_fd();  // the build may have been followed by another
  auto child = built.command().spawn();
  t_env_fd = -1;
  return child;
}

void watch_editor_exit(pid_t pid, Clock::time_point started, std::uint64_t launch_id,
                       std::optional<std::string> create_path) {
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  running_count().fetch_sub(1);
  if (waited < 0) return;

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  const std::int64_t elapsed_ms = std::max<std::int64_t>(elapsed.count(), 0);
  const bool normal = WIFEXITED(status);
  log_launch("info", "child process exited with code " + (normal ? std::to_string(WEXITSTATUS(status)) : "null"));
  if (normal && WEXITSTATUS(status) != 0) {
    log_launch("error", "Editor exited with code " + std::to_string(WEXITSTATUS(status)));
  }
  const ExitKind kind = ExitKind::from_wait_status(status);
  const bool failed = kind.type == ExitKind::Type::CrashSignal || (kind.type == ExitKind::Type::Code && kind.code != 0);
  const bool early = elapsed_ms < early_limit_ms().load() && failed;
  if (!create_path && !early) return;

  push_exit_event(EditorExitEvent{create_path, launch_id, early, 0});
  std::string phrase = "early";
  std::string level = "warn";
  if (!early) {
    phrase = failed ? "abnormally after a create" : "after a create";
    level = failed ? "warn" : "info";
  }
  log_launch(level, "editor exited " + phrase + ": " + kind.debug() + " status=" + quarn_proc::wait_status_text(status) +
                        " elapsed_ms=" + std::to_string(elapsed_ms));
  if (early && kind.type == ExitKind::Type::Code) {
    log_launch("warn",
               "editor exited early on Linux; a missing or renamed system library may be the cause (e.g. libxml2 on "
               "Ubuntu 25.10+)");
  }
}

}  // namespace

namespace detail {
std::uint64_t next_launch_id() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1) + 1;
}
}  // namespace detail

HostCommand::~HostCommand() {
  if (env_fd >= 0) ::close(env_fd);
}

ExitKind ExitKind::from_wait_status(int status) {
  if (WIFEXITED(status)) return ExitKind{Type::Code, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) {
    switch (WTERMSIG(status)) {
      case SIGILL:
      case SIGTRAP:
      case SIGABRT:
      case SIGBUS:
      case SIGFPE:
      case SIGSEGV:
      case SIGSYS: return ExitKind{Type::CrashSignal, 0};
      default: break;
    }
  }
  return ExitKind{Type::StopSignal, 0};
}

std::string ExitKind::debug() const {
  switch (type) {
    case Type::Code: return "Code(" + std::to_string(code) + ")";
    case Type::CrashSignal: return "CrashSignal";
    case Type::StopSignal: return "StopSignal";
  }
  return "StopSignal";
}

std::uint64_t running_editor_count() { return running_count().load(); }

void set_early_exit_limit(std::chrono::milliseconds limit) { early_limit_ms().store(limit.count()); }

quarn_proc::Command prepare_editor_command(const std::string& program, const CommandLine& args,
                                           const std::optional<std::string>& working_folder) {
  quarn_proc::Command command(program);
  quarn_proc::prepare_child_command(command);
  command.args(args);
  command.standard_input(quarn_proc::Stdio::Null);
  command.standard_output(quarn_proc::Stdio::Null);
  command.standard_error(quarn_proc::Stdio::Null);
  command.env_remove("NODE_OPTIONS");
  if (working_folder) command.current_dir(*working_folder);
  command.pre_exec(&start_session);
  return command;
}

std::expected<HostCommand, std::error_code> host_spawn_command(const FlatpakSpawnPlan& plan,
                                                               const std::optional<std::string>& working_folder) {
  quarn_proc::Command command = prepare_editor_command("flatpak-spawn", plan.arguments, working_folder);
  if (plan.environment_block.empty()) return HostCommand(std::move(command), -1);
  const int fd = ::memfd_create("vornaquarn-editor-env", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  HostCommand host(std::move(command), fd);
  std::string_view rest = plan.environment_block;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (wrote == 0) return std::unexpected(std::make_error_code(std::errc::io_error));  // failed to write whole buffer
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  host.command.pre_exec(&env_fd_as_three);
  t_env_fd = fd;  // a start right after the build on this thread hands it on
  return host;
}

std::expected<void, Failure> spawn_editor(const std::string& program, const CommandLine& args,
                                          const std::string& editor_path, const LaunchKind& kind) {
  const std::vector<quarn_proc::EnvChange> changes = quarn_net::apply_proxy_env();
  auto spawn_failed = [&](std::error_code error) {
    return std::unexpected(
        Failure::of(LaunchError{.kind = LaunchError::Kind::EditorSpawnFailed, .exec = editor_path, .source = error}));
  };

  // A start that fails leaves the build's error here when the command could
  // not even be built.
  std::optional<std::error_code> build_error;
  auto attempt = [&](const std::optional<std::string>& folder) -> std::expected<quarn_proc::Child, quarn_proc::OsError> {
    auto built = build_command(program, args, folder, changes);
    if (!built) {
      build_error = built.error();
      return std::unexpected(quarn_proc::OsError{});
    }
    return start(*built);
  };
  auto child = attempt(temporary_folder());
  if (build_error) return spawn_failed(*build_error);
  if (!child) {
    // Some folders cannot be a child's working folder (gone, or not
    // searchable on the host): the second start goes without one.
    child = attempt(std::nullopt);
    if (build_error) return spawn_failed(*build_error);
    if (!child) {
      const CommandLine masked = redact_editor_args(args);
      log_launch("warn", "Launch error app.editor: exec: " + command_display_name(editor_path) +
                             ", args: " + joined(masked, ",") + ", errorCode: " + spawn_error_code(child.error().code));
      return spawn_failed(std::error_code(child.error().code, std::system_category()));
    }
  }
  const Clock::time_point started = Clock::now();
  log_launch("info", "Spawning editor instance with command: " + command_display_name(program) +
                         ", and arguments: " + debug_list(redact_editor_args(args)));

  const std::uint64_t launch_id = kind.type == LaunchKind::Type::Open ? detail::next_launch_id() : kind.id;
  std::optional<std::string> create_path;
  if (kind.type == LaunchKind::Type::Create) create_path = kind.path;
  running_count().fetch_add(1);
  try {
    std::thread(watch_editor_exit, child->pid, started, launch_id, std::move(create_path)).detach();
  } catch (const std::system_error& error) {
    // The editor runs already; without a watcher only its exit report is
    // lost, which is no reason to take the whole program down.
    running_count().fetch_sub(1);
    log_launch("error", std::string("failed to spawn thread: ") + error.what());
  }
  return {};
}

}  // namespace quarn_launch
