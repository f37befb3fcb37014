#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_proc/os_error.hpp"

// Commands that need root rights run through polkit's pkexec, and only
// through a pkexec the program trusts; the program never asks for a password
// itself. Nothing here logs or retries: callers show their own messages.
namespace quarn_zeph::main {

// Where pkexec is looked for. The defaults are the program's; tests point
// them into a temporary folder, since they cannot write /usr/bin.
struct ElevationSettings {
  std::vector<std::filesystem::path> candidates = {"/usr/bin/pkexec", "/bin/pkexec", "/run/wrappers/bin/pkexec"};
  // Tried after the others, and only inside a Flatpak sandbox, without the
  // ownership test.
  std::filesystem::path sandbox_candidate = "/app/bin/pkexec";
};

enum class ElevationErrorKind : std::uint8_t { NoProgram, StartFailed, CommandFailed, NoTrustedPkexec };

struct ElevationError {
  ElevationErrorKind kind = ElevationErrorKind::CommandFailed;
  std::string message;
  std::optional<quarn_proc::OsError> cause;  // StartFailed only
};

struct ElevationOutcome {
  bool cancelled = false;  // the user dismissed or failed the authentication
};

// Runs the program (the first element) with its arguments as root: directly
// when this process is root already, else through the trusted pkexec.
// Blocks until it ends; call it off the main thread.
[[nodiscard]] std::expected<ElevationOutcome, ElevationError> run_elevated(const std::vector<std::string>& command,
                                                                         const ElevationSettings& settings = {});

// A regular executable file (links followed) that is root-owned and writable
// by neither group nor others; the sandbox candidate needs no ownership test.
[[nodiscard]] bool is_trusted_pkexec(const std::filesystem::path& path, const ElevationSettings& settings = {});

// The first trusted candidate, or nothing.
[[nodiscard]] std::optional<std::string> find_trusted_pkexec(const ElevationSettings& settings = {});

// True when the text can stand between double quotes in a /bin/sh command
// without changing its meaning.
[[nodiscard]] bool is_shell_safe(std::string_view text);

}  // namespace quarn_zeph::main
