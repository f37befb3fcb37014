#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/previous_run.hpp"

namespace quarn_zeph::crash_reporting_previous_run {
namespace {

namespace fs = std::filesystem;

// A record with its log tail; a run armed at time 1 ended before this boot.
PreviousRunRecord record(const foundation_testing::TempDir& temp, const std::string& name, std::uint64_t armed_at) {
  PreviousRunRecord made;
  made.path = temp.write_file(name + ".json", "{}");
  (void)temp.write_file(name + ".log-tail", "tail");
  made.marker.armed_at = armed_at;
  return made;
}

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(PreviousRunPass, DoneRecordsLoseTheirFilesOthersKeepThem) {
  foundation_testing::TempDir temp;
  ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
  previous_run_thread_entry(
      {record(temp, "first", 1), record(temp, "second", now_seconds()), record(temp, "third", 1)});
  EXPECT_FALSE(fs::exists(temp / "first.json"));
  EXPECT_FALSE(fs::exists(temp / "first.log-tail"));
  EXPECT_TRUE(fs::exists(temp / "second.json"));
  EXPECT_TRUE(fs::exists(temp / "second.log-tail"));
  EXPECT_FALSE(fs::exists(temp / "third.json"));
  EXPECT_FALSE(fs::exists(temp / "third.log-tail"));
}

TEST(PreviousRunPass, TheContextCarriesTheTimeOfTheRecordBefore) {
  foundation_testing::TempDir temp;
  ReportContext context = boot_time();
  ASSERT_TRUE(context.boot_time.has_value());
  EXPECT_EQ(context.process_names.back(), "VornaQuarn");
  EXPECT_EQ(context.process_names[context.process_names.size() - 2], "Vorna Quarn");
  const std::uint64_t late = now_seconds();
  EXPECT_FALSE(report_thread(context, record(temp, "late", late)));
  EXPECT_EQ(context.previous_record_time, late);
  EXPECT_TRUE(report_thread(context, record(temp, "early", 7)));
  EXPECT_EQ(context.previous_record_time, 7u);
}

TEST(PreviousRunPass, LogTailWithoutExtension) {
  foundation_testing::TempDir temp;
  (void)temp.write_file("record", "{}");
  (void)temp.write_file("record.log-tail", "tail");
  log_tail(temp / "record");
  EXPECT_FALSE(fs::exists(temp / "record"));
  EXPECT_FALSE(fs::exists(temp / "record.log-tail"));
  log_tail(temp / "gone");  // nothing to delete: no error
}

}  // namespace
}  // namespace quarn_zeph::crash_reporting_previous_run
