#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/format.hpp"
#include "quarn_zeph/ui/bug_report_window.hpp"

namespace quarn_zeph::ui::bug_report_window {

std::vector<std::string> skipped_file_lines(const std::vector<SkippedAttachment>& skipped, std::size_t at_most) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < skipped.size() && i < at_most; ++i) {
    const SkippedAttachment& entry = skipped[i];
    switch (entry.reason) {
      case SkipReason::Missing:
        lines.push_back(quarn_i18n::translate_with_args("common:BUG_REPORT_SKIPPED_MISSING", {{"name", entry.name}}));
        break;
      case SkipReason::Unreadable:
        lines.push_back(quarn_i18n::translate_with_args("common:BUG_REPORT_SKIPPED_UNREADABLE", {{"name", entry.name}}));
        break;
      case SkipReason::Changed:
        lines.push_back(quarn_i18n::translate_with_args("common:BUG_REPORT_SKIPPED_CHANGED", {{"name", entry.name}}));
        break;
      case SkipReason::OverLimit: {
        const std::string limit = quarn_zeph::format::format_data_size(entry.limit);
        lines.push_back(quarn_i18n::translate_with_args("common:BUG_REPORT_SKIPPED_OVER_LIMIT",
                                                        {{"name", entry.name}, {"limit", limit}}));
        break;
      }
    }
  }
  return lines;
}

}  // namespace quarn_zeph::ui::bug_report_window
