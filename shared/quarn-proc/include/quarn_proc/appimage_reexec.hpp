#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <variant>

// The program's first act: when its executable lies on a FUSE mount (an
// AppImage), it replaces itself with a sealed in-memory copy, so that peers
// judging it by its executable can reach a verdict.
namespace quarn_proc::appimage_reexec {

enum class ExecutableOrigin { Fuse, SealedCopy, Other };

struct NotNeeded {};
struct AlreadySealed {};
struct Skipped {
  std::string reason;
};
struct Refused {
  std::string memory_copy_error;
  std::string runtime_dir_error;
};
using ReexecOutcome = std::variant<NotNeeded, AlreadySealed, Skipped, Refused>;

// Runs the attempt on the first call (never returning when the re-execution
// succeeds) and keeps its outcome for the life of the process.
const ReexecOutcome& reexec_if_on_fuse();

// The start-up log line for an outcome, or "" for those that are not logged.
std::string outcome_log_message(const ReexecOutcome& outcome);

std::expected<ExecutableOrigin, std::string> classify_executable(const std::filesystem::path& path);

}  // namespace quarn_proc::appimage_reexec
