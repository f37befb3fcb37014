#include <gtest/gtest.h>

#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/ui/bug_report_window.hpp"

namespace quarn_zeph::ui::bug_report_window {
namespace {

TEST(SkippedFileLines, OneLinePerEntryUpToTheLimit) {
  quarn_i18n::set_current_locale_index(quarn_i18n::kEnglish);
  const std::vector<SkippedAttachment> skipped = {
      {SkipReason::Missing, 0, "gone.log", "/tmp/gone.log"},
      {SkipReason::Unreadable, 0, "secret.txt", "/tmp/secret.txt"},
      {SkipReason::Changed, 0, "live.log", "/tmp/live.log"},
      {SkipReason::OverLimit, 10 * 1024 * 1024, "huge.zip", "/tmp/huge.zip"},
  };
  const std::vector<std::string> expected = {
      "gone.log (no longer exists)",
      "secret.txt (couldn’t be read)",
      "live.log (changed while the report was being prepared)",
      "huge.zip (larger than the 10.0 MB limit)",
  };
  EXPECT_EQ(skipped_file_lines(skipped, 5), expected);
  EXPECT_EQ(skipped_file_lines(skipped, 2), std::vector<std::string>(expected.begin(), expected.begin() + 2));
  EXPECT_TRUE(skipped_file_lines(skipped, 0).empty());
  EXPECT_TRUE(skipped_file_lines({}, 5).empty());
}

}  // namespace
}  // namespace quarn_zeph::ui::bug_report_window
