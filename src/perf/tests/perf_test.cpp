#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation_testing/child_process.hpp"
#include "quarn_zeph/perf.hpp"

namespace quarn_zeph::perf {
namespace {

// Marks in a process of their own, with the environment the case gives.
TEST(PerfChild, RecordsMarks) {
  if (std::getenv("QUARN_PERF_CHILD") == nullptr) GTEST_SKIP() << "started by Perf cases";
  mark("App Started");
  mark("App Started");  // the second recording is ignored and prints nothing
  record_frame_time(std::chrono::microseconds(1500));
  record_frame_time(std::chrono::microseconds(2500));
  mark("Projects interactive");
  const auto summary = frame_time_summary("frames");
  std::printf("SUMMARY %s\n", summary.value_or("none").c_str());
}

foundation_testing::ChildResult run_marks(std::vector<std::string> environment) {
  environment.push_back("QUARN_PERF_CHILD=1");
  return foundation_testing::run_child({.argv = {foundation_testing::self_executable(), "--gtest_filter=PerfChild.*"},
                                        .environment = environment});
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Perf, WithTheSwitchEachNewMarkPrintsTheReport) {
  const auto result = run_marks({"QUARN_ZEPH_PERF=", "START_TIME= 1000 "});
  ASSERT_TRUE(result.exited_with(0)) << result.err;
  // "UI visible" and then "Projects interactive" each print one.
  EXPECT_EQ(count(result.out, "<report-start>\n<json-start>{\"startup\":{\"fromCreationToUI\":"), 2u) << result.out;
  EXPECT_EQ(count(result.out, "<report-end>\n"), 2u);
  EXPECT_NE(result.out.find("\"marks\":{\"App Started\":"), std::string::npos);
  EXPECT_NE(result.out.find("\"Projects interactive\":"), std::string::npos);
  EXPECT_NE(result.out.find("SUMMARY frames: 2 frames | p50 2.50 ms"), std::string::npos) << result.out;
}

TEST(Perf, WithoutTheSwitchNothingIsRecordedOrPrinted) {
  const auto result = run_marks({"START_TIME=1000"});
  ASSERT_TRUE(result.exited_with(0)) << result.err;
  EXPECT_EQ(result.out.find("<report-start>"), std::string::npos) << result.out;
}

TEST(Perf, ReportText) {
  const std::vector<Mark> marks = {{"App Started", 1'700'000'001'000}, {"UI visible", 1'700'000'002'345}};
  EXPECT_EQ(startup_report(marks, 1'700'000'002'345, 1'700'000'001'000, 1'700'000'000'000.0),
            "<report-start>\n<json-start>{\"startup\":{\"fromCreationToUI\":2345.0,\"fromAppStartedToUI\":1345},"
            "\"marks\":{\"App Started\":1700000001000,\"UI visible\":1700000002345}}<json-end>\n\nStartup:\n"
            "  Creation to UI 2.35s\n  App Started to UI 1.35s\n<report-end>");
  // UI before App Started; no creation time.
  EXPECT_EQ(startup_report(marks, 1000, 3000, std::nullopt),
            "<report-start>\n<json-start>{\"startup\":{\"fromCreationToUI\":null,\"fromAppStartedToUI\":-2000},"
            "\"marks\":{\"App Started\":1700000001000,\"UI visible\":1700000002345}}<json-end>\n\nStartup:\n"
            "  Creation to UI n/a (set START_TIME)\n  App Started to UI -2s\n<report-end>");
}

TEST(Perf, CreationTime) {
  EXPECT_EQ(creation_time(nullptr), std::nullopt);
  EXPECT_EQ(creation_time("0"), std::nullopt);
  EXPECT_EQ(creation_time("-5"), std::nullopt);
  EXPECT_EQ(creation_time("soon"), std::nullopt);
  EXPECT_EQ(creation_time("inf"), std::nullopt);
  EXPECT_EQ(creation_time(" 1700000000000.5\n"), 1700000000000.5);
}

TEST(Perf, FrameTimeSummary) {
  EXPECT_EQ(frame_time_summary("none"), std::nullopt);
  for (const int micros : {3000, 1000, 2000}) record_frame_time(std::chrono::microseconds(micros));
  EXPECT_EQ(frame_time_summary("drive"),
            "drive: 3 frames | p50 2.00 ms | p95 3.00 ms | p99 3.00 ms | max 3.00 ms | mean 2.00 ms");
}

TEST(FakeProjects, Arguments) {
  const struct {
    Args args;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {{"quarn", "fake-projects", "25"}, 25},
      {{"quarn", "fake-projects", "+7"}, 7},
      {{"quarn", "fake-projects"}, 1000},
      {{"quarn", "fake-projects", "-5"}, 1000},
      {{"quarn", "fake-projects", "+"}, 1000},
      {{"quarn", "fake-projects", ""}, 1000},
      {{"quarn", "fake-projects", "18446744073709551616"}, 1000},
      {{"quarn", "--fake-projects", "3"}, std::nullopt},
      {{"fake-projects", "3"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fake_projects_arg_from(c.args), c.count);
}

}  // namespace
}  // namespace quarn_zeph::perf
