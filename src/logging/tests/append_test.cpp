#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include "quarn_store/json_library.hpp"

#include "foundation/time.hpp"
#include "log_fixture.hpp"

namespace lg = quarn_zeph::logging;

namespace {

std::string pid() { return std::to_string(::getpid()); }

std::int64_t system_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST(FormatLogRecord, WritesFiveMembersWithoutWhiteSpace) {
  EXPECT_EQ(lg::format_log_record("warn", 1'700'000'000'123, "ui::projects", "say \"hi\"\t\\ \n next\x01"),
            "{\"level\":\"warn\",\"time\":\"2023-11-14T22:13:20.123Z\",\"pid\":" + pid() +
                ",\"moduleName\":\"ui::projects\",\"msg\":\"say \\\"hi\\\"\\t\\\\ \\n next\\u0001\"}\n");
  const auto parsed = quarn_store::Json::parse(lg::format_log_record("info", 0, "main", "caf\xC3\xA9"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "time", "pid", "moduleName", "msg"}));
  EXPECT_EQ(parsed["msg"], "caf\xC3\xA9");
}

TEST_F(LogTest, TheFirstRecordFollowsAStartRecordThatCarriesTheStartTime) {
  const std::string started = foundation::format_utc_timestamp_millis(system_millis());
  lg::set_wall_clock(&fixed_clock);
  ASSERT_TRUE(lg::append_log_record("info", "shutdown", "first"));
  ASSERT_TRUE(lg::append_log_record("debug", "main", "second"));
  const std::string time = "\"time\":\"2023-11-14T22:13:20.123Z\"";
  const auto written = lines(log_path());
  ASSERT_EQ(written.size(), 3u);
  // The start record's time is the program's own start, not the clock that
  // the records after it read.
  const auto start = quarn_store::Json::parse(written[0]);
  EXPECT_LE(start["time"].get<std::string>(), started);
  EXPECT_EQ(written[0], "{\"level\":\"info\",\"time\":\"" + start["time"].get<std::string>() + "\",\"pid\":" + pid() +
                            ",\"moduleName\":\"logging\",\"msg\":\"quarn-zeph start: version=4.0.3 arch=x86_64 "
                            "distribution=public program=none\"}");
  EXPECT_EQ(written[1], "{\"level\":\"info\"," + time + ",\"pid\":" + pid() + ",\"moduleName\":\"shutdown\",\"msg\":\"first\"}");
  EXPECT_EQ(written[2], "{\"level\":\"debug\"," + time + ",\"pid\":" + pid() + ",\"moduleName\":\"main\",\"msg\":\"second\"}");
}

TEST_F(LogTest, AStartRecordWrittenLateStillCarriesTheStartTime) {
  // A run that logs nothing until its shutdown: the start record rides with
  // the shutdown's record but tells when the run began.
  const std::int64_t before_wait = system_millis();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::int64_t after_wait = system_millis();
  ASSERT_TRUE(lg::append_log_record("info", "shutdown", "received SIGTERM"));
  const auto written = lines(log_path());
  ASSERT_EQ(written.size(), 2u);
  const auto start = quarn_store::Json::parse(written[0]);
  const auto shutdown = quarn_store::Json::parse(written[1]);
  EXPECT_NE(start["msg"].get<std::string>().find("quarn-zeph start:"), std::string::npos);
  EXPECT_LE(start["time"].get<std::string>(), foundation::format_utc_timestamp_millis(before_wait));
  EXPECT_GE(shutdown["time"].get<std::string>(), foundation::format_utc_timestamp_millis(after_wait));
}

TEST(StartRecordMessage, NamesTheDistributionAndProgramThatStartUpHandsOver) {
  EXPECT_EQ(lg::start_record_message(), "quarn-zeph start: version=4.0.3 arch=x86_64 distribution=public program=none")
      << "no sources handed over";
  struct Case { std::string kind, program, distribution, shown_program; };
  static const Case* current = nullptr;
  const Case cases[] = {
      {" private_nda\n", "", "private_nda", "none"},
      {"private_non_nda", "  beta-7 ", "private_non_nda", "beta-7"},
      {"PRIVATE_NDA", "\t", "public", "none"},
      {"private", "alpha", "public", "alpha"},
  };
  lg::install({.distribution_kind = [] { return current->kind; }, .program = [] { return current->program; }});
  for (const Case& c : cases) {
    current = &c;
    EXPECT_EQ(lg::start_record_message(), "quarn-zeph start: version=4.0.3 arch=x86_64 distribution=" +
                                              c.distribution + " program=" + c.shown_program)
        << c.kind << "|" << c.program;
  }
}

TEST_F(LogTest, AClockBefore1970CountsAsTheEpoch) {
  lg::set_wall_clock([]() -> std::int64_t { return -86'400'000; });
  ASSERT_TRUE(lg::append_log_record("info", "main", "x"));
  const auto written = lines(log_path());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[1].find("\"time\":\"1970-01-01T00:00:00.000Z\""), std::string::npos) << written[1];
}

TEST_F(LogTest, TheFolderIsPrivateAndTheFileOwnerOnly) {
  std::filesystem::create_directories(log_path().parent_path());
  ::chmod(log_path().parent_path().c_str(), 0755);
  ASSERT_TRUE(lg::append_log_record("info", "main", "x"));
  struct stat folder {}, file {};
  ASSERT_EQ(::stat(log_path().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(log_path().c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
}

TEST_F(LogTest, RotatesOnlyWhenTheNextWriteWouldPassTheLimit) {
  lg::set_wall_clock(&fixed_clock);
  ASSERT_TRUE(lg::append_log_record("info", "main", "claims the start record"));
  const std::string next = lg::format_log_record("info", fixed_clock(), "main", "next");
  struct Case { std::uint64_t size_before; bool rotates; };
  const Case cases[] = {{lg::kRotateAtBytes - next.size(), false}, {lg::kRotateAtBytes - next.size() + 1, true}};
  for (const Case& c : cases) {
    std::filesystem::remove(lg::rotated_log_path(log_path(), 1));
    std::filesystem::resize_file(log_path(), c.size_before);
    ASSERT_TRUE(lg::append_log_record("info", "main", "next"));
    EXPECT_EQ(std::filesystem::exists(lg::rotated_log_path(log_path(), 1)), c.rotates) << c.size_before;
    const std::uint64_t size = std::filesystem::file_size(log_path());
    EXPECT_EQ(size, c.rotates ? next.size() : lg::kRotateAtBytes) << c.size_before;
  }
}

TEST_F(LogTest, AnEmptyFileNeverRotatesAndTheFifthGenerationIsDropped) {
  std::filesystem::create_directories(log_path().parent_path());
  std::ofstream(log_path()).close();
  std::string big;
  while (big.size() <= lg::kRotateAtBytes) big += "plain words ";
  ASSERT_TRUE(lg::append_log_record("info", "main", big));
  EXPECT_FALSE(std::filesystem::exists(lg::rotated_log_path(log_path(), 1))) << "an empty file never rotates";

  for (int generation = 1; generation <= 4; ++generation) {
    std::ofstream(lg::rotated_log_path(log_path(), generation)) << "generation " << generation;
  }
  ASSERT_TRUE(lg::append_log_record("info", "main", "after"));
  EXPECT_EQ(foundation_testing::read_file(lg::rotated_log_path(log_path(), 2)), "generation 1");
  EXPECT_EQ(foundation_testing::read_file(lg::rotated_log_path(log_path(), 4)), "generation 3");
  EXPECT_GT(std::filesystem::file_size(lg::rotated_log_path(log_path(), 1)), lg::kRotateAtBytes);
  EXPECT_EQ(lines(log_path()).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(lg::rotated_log_path(log_path(), 5)));
}

TEST_F(LogTest, NothingIsWrittenWhileLoggingIsDisabled) {
  lg::set_logging_disabled();
  EXPECT_TRUE(lg::append_log_record("error", "main", "x"));
  lg::log("info", "y");
  EXPECT_FALSE(std::filesystem::exists(log_path().parent_path()));
}

TEST_F(LogTest, WithoutAConfigurationDirectoryTheStartRecordWaits) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(lg::append_log_record("info", "main", "lost"));
  ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
  ASSERT_TRUE(lg::append_log_record("info", "main", "kept"));
  const auto written = lines(log_path());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0].find("quarn-zeph start:"), std::string::npos);
}

TEST_F(LogTest, EightThreadsWriteWholeLinesOnly) {
  constexpr int kThreads = 8, kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        (void)lg::append_log_record("info", "thread", std::to_string(t) + ":" + std::to_string(i) + std::string(300, 'x'));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto written = lines(log_path());
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kThreads * kRecords + 1));
  for (const std::string& line : written) EXPECT_TRUE(nlohmann::json::accept(line)) << line.substr(0, 60);
}

TEST_F(LogTest, MessagesAreRedacted) {
  ASSERT_TRUE(lg::append_log_record("info", "main", "opened " + (temp.path() / "home").string() + "/secret/project"));
  const std::string text = foundation_testing::read_file(log_path());
  EXPECT_EQ(text.find((temp.path() / "home").string()), std::string::npos) << text;
}

TEST(TailAtLineBoundary, CutsAtTheFirstLineFeedOfTheLast64KiB) {
  std::string fixture(70'000, 'a');
  for (std::size_t at : {100u, 4'000u, 4'470u, 10'000u, 69'000u}) fixture[at] = '\n';
  // 70,000 - 65,536 = 4,464: the kept part starts at offset 4,464.
  EXPECT_EQ(lg::tail_at_line_boundary(fixture), fixture.substr(4'471));
  fixture[4'463] = '\n';
  EXPECT_EQ(lg::tail_at_line_boundary(fixture), fixture.substr(4'464));
  EXPECT_EQ(lg::tail_at_line_boundary(std::string(65'537, 'b')), std::string(65'536, 'b')) << "no line feed: all kept";
  EXPECT_EQ(lg::tail_at_line_boundary("short\xFF"), "short\xEF\xBF\xBD");
}

TEST_F(LogTest, LogDerivesTheTargetFromTheCallingFile) {
  lg::log("info", "from a test");
  const auto written = lines(log_path());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[1].find("\"moduleName\":\"logging::tests::append_test\""), std::string::npos) << written[1];
}
