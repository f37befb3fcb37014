#include <gtest/gtest.h>

#include <fstream>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/process_log.hpp"

class ProcessLogTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::setenv("HOME", (temp.path() / "home").c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
  }
  std::string log_text() const {
    return foundation_testing::read_file(*quarn_zeph::logging::default_info_log_path());
  }
};

TEST_F(ProcessLogTest, EchoesRedactedLinesWithTheVariableAndLogsUnderTheSourcesTarget) {
  ::setenv("QUARN_ZEPH_LOG", "", 1);
  const std::string home_path = (temp.path() / "home").string();
  ::testing::internal::CaptureStderr();
  quarn_zeph::main::process_log_sink("src/shutdown/src/lib.cpp", "opened " + home_path + "/Projects/secret");
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(echoed.starts_with("[quarn-zeph] opened ")) << echoed;
  EXPECT_EQ(echoed.find(home_path), std::string::npos) << echoed;
  EXPECT_TRUE(echoed.ends_with("\n"));
  EXPECT_NE(log_text().find("\"level\":\"info\""), std::string::npos);
  EXPECT_NE(log_text().find("\"moduleName\":\"shutdown\""), std::string::npos);
  EXPECT_EQ(log_text().find(home_path), std::string::npos);
}

TEST_F(ProcessLogTest, WithoutTheVariableOrDebugModeNothingIsEchoed) {
  ::unsetenv("QUARN_ZEPH_LOG");
  ::testing::internal::CaptureStderr();
  quarn_zeph::main::process_log_sink("src/main.cpp", "quiet");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(log_text().find("\"moduleName\":\"main\",\"msg\":\"quiet\""), std::string::npos);
}

TEST(ProcessLogEnabled, FollowsTheVariableAndTheDisabledLog) {
  ::unsetenv("QUARN_ZEPH_LOG");
  EXPECT_TRUE(quarn_zeph::main::process_log_enabled());
  quarn_zeph::logging::set_logging_disabled();
  EXPECT_FALSE(quarn_zeph::main::process_log_enabled());
  ::setenv("QUARN_ZEPH_LOG", "", 1);
  EXPECT_TRUE(quarn_zeph::main::process_log_enabled());
}
