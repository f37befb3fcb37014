#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/previous_run.hpp"

namespace pr = quarn_zeph::crash_reporting_previous_run;
using pr::RunPhase;

class MarkerTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
  }
};

TEST_F(MarkerTest, WritesTheRecordAndFollowsThePhases) {
  pr::write_marker();
  const auto path = pr::marker_path();
  ASSERT_TRUE(path);
  const std::string name = path->filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("quarn-zeph-running-" + std::to_string(::getpid()) +
                                                "-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json")))
      << name;
  const std::string text = foundation_testing::read_file(*path);
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\{\"pid\":" + std::to_string(::getpid()) +
                       ",\"process_started_at\":[0-9]+,\"armed_at\":[0-9]+,\"armed_at_millis\":[0-9]+,\"version\":\"4\\.0\\.3\","
                       "\"report_attempts\":0,\"event_id\":\"" + *pr::launch_id() +
                       "\",\"environment\":\"production\",\"session_id\":null,\"phase\":\"starting\"\\}")))
      << text;

  pr::set_phase(RunPhase::primary);
  EXPECT_NE(foundation_testing::read_file(*path).find("\"phase\":\"primary\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(*path).replace_extension("tmp")));
}

TEST(SetPhase, IgnoresTheMovesTheLifecycleForbids) {
  struct Step { RunPhase to; RunPhase after; };
  const Step steps[] = {
      {RunPhase::hidden, RunPhase::starting},          // hidden only from window_created or running
      {RunPhase::primary, RunPhase::primary},
      {RunPhase::hidden, RunPhase::primary},
      {RunPhase::window_created, RunPhase::window_created},
      {RunPhase::hidden, RunPhase::hidden},
      {RunPhase::running, RunPhase::hidden},           // running never from hidden
      {RunPhase::close_requested, RunPhase::close_requested},
      {RunPhase::quitting, RunPhase::quitting},
      {RunPhase::running, RunPhase::quitting},         // quitting is final
      {RunPhase::starting, RunPhase::quitting},
  };
  for (const Step& step : steps) {
    pr::set_phase(step.to);
    EXPECT_EQ(pr::current_phase(), step.after) << pr::phase_text(step.to);
  }
}

TEST_F(MarkerTest, ADisarmedMarkerStaysGone) {
  pr::write_marker();
  const auto path = pr::marker_path();
  ASSERT_TRUE(path && std::filesystem::exists(*path));
  pr::disarm_marker();
  EXPECT_FALSE(std::filesystem::exists(*path));
  pr::set_phase(RunPhase::quitting);
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST_F(MarkerTest, AnUnwritableLogFolderLeavesTheRunWithoutAMarker) {
  std::filesystem::create_directories(temp.path() / "vornaquarn");
  foundation_testing::TempDir other;
  temp.write_file("vornaquarn/logs", "a file where the folder should be");
  pr::write_marker();
  EXPECT_FALSE(pr::marker_path());
  EXPECT_TRUE(pr::launch_id()) << "the launch id is published before any file is touched";
  pr::set_phase(RunPhase::primary);
  EXPECT_EQ(pr::current_phase(), RunPhase::primary);
}
