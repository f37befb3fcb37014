#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quarn_launch/command_line.hpp"
#include "quarn_launch/errors.hpp"
#include "quarn_proc/command.hpp"
#include "quarn_launch/flatpak.hpp"

// Starting an editor detached from this program and watching it until it
// ends: how it ended is logged, and an editor that died within seconds of
// its start (or a create's editor, however it ended) leaves an exit event
// for the application to tell the user about.
namespace quarn_launch {

// A create's place in the create-in-flight registry of its project path.
struct Registration {
  bool registered = false;
  std::uint64_t id = 0;
  bool operator==(const Registration&) const = default;
};

struct LaunchKind {
  enum class Type : std::uint8_t { Open, Create };
  Type type = Type::Open;
  std::string path;        // Create: the project path
  std::uint64_t id = 0;    // Create: the create's launch id
  Registration replaced;   // Create: the registration it replaced

  static LaunchKind open() { return {}; }
};

struct ExitKind {
  enum class Type : std::uint8_t { Code, CrashSignal, StopSignal };
  Type type = Type::Code;
  int code = 0;  // Code

  // Reads a wait status.
  static ExitKind from_wait_status(int status);
  // "Code(n)", "CrashSignal", "StopSignal".
  std::string debug() const;
  bool operator==(const ExitKind&) const = default;
};

struct EditorExitEvent {
  std::optional<std::string> create_path;  // none for an open
  std::uint64_t launch_id = 0;
  bool early = false;
  std::uint8_t redelivery = 0;
  bool operator==(const EditorExitEvent&) const = default;
};

// Editors started by this process whose end the watcher has not seen yet.
std::uint64_t running_editor_count();

// Starts `program` with `args`; `editor_path` is what failures and the
// failure log line name. Success once the watcher thread exists.
std::expected<void, Failure> spawn_editor(const std::string& program, const CommandLine& args,
                                          const std::string& editor_path, const LaunchKind& kind);

// The command for an editor started directly: standard streams on the null
// device, NODE_OPTIONS removed, its own session, prepared like every child.
quarn_proc::Command prepare_editor_command(const std::string& program, const CommandLine& args,
                                           const std::optional<std::string>& working_folder);

// The command that starts the editor on the host from inside Flatpak. The
// environment payload travels in an anonymous memory file that the child
// gets as descriptor 3; `env_fd` keeps it open until the start.
struct HostCommand {
  quarn_proc::Command command;
  int env_fd = -1;
  HostCommand(quarn_proc::Command c, int fd) : command(std::move(c)), env_fd(fd) {}
  HostCommand(HostCommand&& other) noexcept : command(std::move(other.command)), env_fd(std::exchange(other.env_fd, -1)) {}
  HostCommand(const HostCommand&) = delete;
  HostCommand& operator=(const HostCommand&) = delete;
  HostCommand& operator=(HostCommand&&) = delete;
  ~HostCommand();
};
std::expected<HostCommand, std::error_code> host_spawn_command(const FlatpakSpawnPlan& plan,
                                                               const std::optional<std::string>& working_folder);

// An editor that ends sooner than this after its start ended early (3 s;
// tests use a shorter one).
void set_early_exit_limit(std::chrono::milliseconds limit);

// The create-in-flight registry.
LaunchKind register_pending_create(std::string_view project_path);
void finish_pending_create(const LaunchKind& create);
// The application's handling of a failed create: true when `id` is the
// path's current registration (the entry is then busy until
// end_failed_create_handling); otherwise the id is remembered as ended.
bool begin_failed_create_handling(std::string_view project_path, std::uint64_t id);
void end_failed_create_handling(std::string_view project_path);

// The exit-event queue, oldest first.
void push_exit_event(EditorExitEvent event);
std::vector<EditorExitEvent> take_exit_events();
std::vector<EditorExitEvent> take_settled_exit_events();
bool has_exit_events();

}  // namespace quarn_launch
