#include "quarn_zeph/elevation.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_proc/command.hpp"
#include "quarn_proc/flatpak.hpp"
#include "quarn_proc/probe.hpp"

namespace quarn_zeph::main {
namespace {

// The same path, also when written with redundant separators.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a == b || a.lexically_normal() == b.lexically_normal();
}

quarn_proc::Command prepared(const std::string& program) {
  quarn_proc::Command command(program);
  quarn_proc::prepare_child_command(command);
  for (const std::string& name : quarn_proc::scrubbed_variable_names()) command.env_remove(name);
  return command;
}

// The exit code of a wait status, -1 for an ending by a signal.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

ElevationError failure(ElevationErrorKind kind, std::string message, std::optional<quarn_proc::OsError> cause = {}) {
  return ElevationError{kind, std::move(message), std::move(cause)};
}

std::expected<ElevationOutcome, ElevationError> run_as_root_already(const std::vector<std::string>& command) {
  quarn_proc::Command child = prepared(command.front());
  child.args(std::vector<std::string>(command.begin() + 1, command.end()));
  auto started = child.spawn();
  if (!started) {
    return std::unexpected(failure(ElevationErrorKind::StartFailed,
                                   "could not run " + command.front() + " (already root)", started.error()));
  }
  auto status = quarn_proc::wait_child(started->pid);
  if (!status) {
    return std::unexpected(failure(ElevationErrorKind::StartFailed,
                                   "could not run " + command.front() + " (already root)", status.error()));
  }
  const int code = exit_code_of(*status);
  if (code == 0) return ElevationOutcome{};
  return std::unexpected(failure(ElevationErrorKind::CommandFailed,
                                 "command failed (exit " + std::to_string(code) + ") while already root"));
}

}  // namespace

bool is_trusted_pkexec(const std::filesystem::path& path, const ElevationSettings& settings) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) return false;
  if (same_path(path, settings.sandbox_candidate)) return true;
  if (::stat(path.c_str(), &info) != 0) return false;
  return info.st_uid == 0 && (info.st_mode & 0022) == 0;
}

std::optional<std::string> find_trusted_pkexec(const ElevationSettings& settings) {
  const bool in_sandbox = quarn_proc::is_flatpak();
  for (const std::filesystem::path& candidate : settings.candidates) {
    if (is_trusted_pkexec(candidate, settings)) return candidate.string();
  }
  if (in_sandbox && is_trusted_pkexec(settings.sandbox_candidate, settings)) return settings.sandbox_candidate.string();
  return std::nullopt;
}

bool is_shell_safe(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // A backslash inside double quotes escapes the character after it ("\\"
    // becomes "\"), so a text holding one is not placed unchanged.
    if (c == '"' || c == '$' || c == '`' || c == '\\' || c < 32 || c == 127) return false;
  }
  return true;
}

std::expected<ElevationOutcome, ElevationError> run_elevated(const std::vector<std::string>& command,
                                                           const ElevationSettings& settings) {
  if (command.empty()) {
    return std::unexpected(failure(ElevationErrorKind::NoProgram, "run_elevated needs at least a program to run"));
  }
  if (::geteuid() == 0) return run_as_root_already(command);
  const std::optional<std::string> pkexec = find_trusted_pkexec(settings);
  if (!pkexec) {
    return std::unexpected(
        failure(ElevationErrorKind::NoTrustedPkexec, "could not find a trusted pkexec (is polkit installed?)"));
  }
  quarn_proc::Command child = prepared(*pkexec);
  child.args(command);
  // The authentication dialog has no time limit of its own: the wait is
  // bounded only so that the deadline arithmetic stays finite.
  const auto outcome =
      quarn_proc::run_with_timeout(child, std::chrono::steady_clock::now() + std::chrono::hours(24 * 365));
  if (!outcome.finished()) {
    return std::unexpected(
        failure(ElevationErrorKind::StartFailed, "could not run pkexec (is polkit installed?)", outcome.error));
  }
  const int code = exit_code_of(outcome.output.status);
  if (code == 0) return ElevationOutcome{};
  if (code == 126) return ElevationOutcome{.cancelled = true};
  const std::string error_text = foundation::lossy_utf8_per_byte(outcome.output.standard_error);
  return std::unexpected(failure(ElevationErrorKind::CommandFailed,
                                 "elevated command failed (pkexec exit " + std::to_string(code) +
                                     "): " + std::string(foundation::trim_unicode_space(error_text))));
}

}  // namespace quarn_zeph::main
