#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The bug report window's texts for a submit that could not use every attachment.
namespace quarn_zeph::ui::bug_report_window {

// Why an attachment was left out of a report.
enum class SkipReason : std::uint8_t { Missing = 0, Unreadable = 1, Changed = 2, OverLimit = 3 };

struct SkippedAttachment {
  SkipReason reason = SkipReason::Missing;
  std::uint64_t limit = 0;  // bytes; read for OverLimit only
  std::string name;
  std::filesystem::path path;
};

// One line per entry ("notes.txt (couldn't be read)"), for at most the first `at_most` entries.
[[nodiscard]] std::vector<std::string> skipped_file_lines(const std::vector<SkippedAttachment>& skipped,
                                                          std::size_t at_most);

}  // namespace quarn_zeph::ui::bug_report_window
