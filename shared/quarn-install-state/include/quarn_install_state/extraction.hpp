#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "quarn_proc/command.hpp"

// Unpacking editor and module archives, all in-process: zip and tar read
// once by libarchive, each member checked as it comes and written with every
// path resolved beneath the destination; xar packages with a cpio payload by
// their own reader. The tool runner stays for the programs that still need
// one (with a deadline, their whole process group killed when it passes).
namespace quarn_install_state::extraction {

// The installer kinds that reach extraction, with the values of the install
// component's installer kinds.
enum class ArchiveKind : std::uint8_t { Pkg = 0, Zip = 1, TarXz = 2, Po = 3 };

struct ExtractionError {
  enum class Kind : std::uint8_t { Unsupported, Failed, TimedOut, Io };
  Kind kind = Kind::Io;
  std::string message;                // Failed; for Io, the decoder's text when it has no system error
  std::chrono::nanoseconds limit{0};  // TimedOut: the limit that passed
  std::error_code io;                 // Io

  std::string text() const;
};

// What a finished child leaves behind: both output streams and its raw wait
// status.
struct ToolOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int status = 0;
};

// Every extraction tool runs under this limit.
inline constexpr std::chrono::seconds kToolTimeLimit{3600};

// The program to run for a tool: the first regular file named `name` in an
// absolute PATH folder, else the first fallback that is a regular file, else
// the first fallback. Relative and empty PATH entries (the working folder)
// are never searched: a download folder or project the program happens to
// run in must not supply the tool that unpacks an editor.
std::string find_tool(std::string_view name, const std::pair<std::string, std::string>& fallbacks);

// A command for `program`, prepared like every child of the program.
quarn_proc::Command tool_command(const std::string& program);

}  // namespace quarn_install_state::extraction

namespace quarn_install_state::extraction::timeout {

// Runs the command (standard input from the null device, both outputs read
// on their own threads) in a process group of its own; when `limit` passes
// first, the whole group is killed with SIGKILL and reaped.
std::expected<ToolOutput, ExtractionError> output_with_timeout(quarn_proc::Command command,
                                                               std::chrono::nanoseconds limit);

}  // namespace quarn_install_state::extraction::timeout

namespace quarn_install_state::extraction {

// Runs the command under `limit` (the one-hour limit by default): success
// for an exit with code 0, else Failed with the program, how it ended and
// its trimmed standard error.
std::expected<void, ExtractionError> run_tool(quarn_proc::Command command,
                                              std::chrono::nanoseconds limit = kToolTimeLimit);

// The folder to extract a tar module into: the destination up to the first
// "Editor/Data/PlaybackEngines" after the base folder, else the destination.
std::string extraction_root(std::string_view base, std::string_view destination);

// Safety limits of an extraction. A decompression bomb is stopped when the
// archive's content passes `max_total_bytes`, or `max_ratio` times the
// archive's own size once it is past `ratio_floor_bytes`.
struct ExtractionLimits {
  std::uint64_t max_total_bytes = 64ull << 30;
  std::uint64_t max_ratio = 1000;
  std::uint64_t ratio_floor_bytes = 256ull << 20;
  std::uint64_t max_entries = 2'000'000;
  std::chrono::nanoseconds time_limit = kToolTimeLimit;
};

// Unpacks an editor archive (Zip or TarXz) into `destination`, which is
// emptied first. `install_root` is the folder the editor is installed
// under: the destination is removed only when it lies inside it, and it is
// made again beneath it, no link on the way followed out of it.
std::expected<void, ExtractionError> extract_editor_archive(const std::filesystem::path& archive,
                                                            const std::filesystem::path& destination,
                                                            ArchiveKind kind,
                                                            const std::filesystem::path& install_root,
                                                            const ExtractionLimits& limits = {});

// Unpacks a module archive (Pkg, Zip or TarXz) into `destination` (created
// when missing, never emptied). A TarXz module with a `base` folder is
// unpacked at extraction_root(base, destination). With an `install_root`
// (the editor's folder), the destination and that target must lie inside it
// and are made and written beneath it, so that no link there, however it got
// there, leads the module out of the editor.
std::expected<void, ExtractionError> extract_module_archive(const std::filesystem::path& archive,
                                                            const std::filesystem::path& destination,
                                                            const std::optional<std::string>& base,
                                                            ArchiveKind kind,
                                                            const std::filesystem::path& install_root = {},
                                                            const ExtractionLimits& limits = {});

// Whether create_destination_dir made the folder or found it.
enum class TargetFolder : std::uint8_t { Created, Existed };

// Creates the folder's missing ancestors, then the folder itself (0777 less
// the umask). Says whether this call created the folder, so that a failed
// install removes only what it made; an error when the path cannot be a
// folder. With `beneath`, the folder must lie inside that one and every
// part of it is made there without following a link out of it
// (cross_device_link otherwise).
std::expected<TargetFolder, std::error_code> create_destination_dir(const std::filesystem::path& folder,
                                                                  const std::filesystem::path& beneath = {});

// Whether `path` lies strictly inside `root`, judged on the resolved folders
// (a link at `path` itself is not followed: removing it removes the link).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace quarn_install_state::extraction
