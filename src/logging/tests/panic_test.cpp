#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn_store/json_library.hpp"

#include "log_fixture.hpp"

namespace lg = quarn_zeph::logging;

namespace {

void install_hook() { lg::set_previous_panic_hook(foundation::set_panic_hook(&lg::log_panic)); }

}  // namespace

TEST_F(LogTest, APanicInsideASurfaceGuardIsLoggedAndTheProgramGoesOn) {
  install_hook();
  const bool ok = lg::run_guarded([] { foundation::panic("page body failed"); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(lg::surface_guard_depth(), 0);
  const auto written = lines(log_path());
  ASSERT_EQ(written.size(), 3u);
  const auto error = nlohmann::json::parse(written[1]);
  EXPECT_EQ(error["level"], "error");
  EXPECT_EQ(error["moduleName"], "logging::tests::panic_test");
  const std::string message = error["msg"];
  EXPECT_TRUE(message.starts_with("panic at src/logging/tests/panic_test.cpp:")) << message;
  EXPECT_NE(message.find(": page body failed\nstack backtrace:\n   0: "), std::string::npos) << message;
  const auto warn = nlohmann::json::parse(written[2]);
  EXPECT_EQ(warn["level"], "warn");
  EXPECT_EQ(warn["moduleName"], "logging");
  EXPECT_EQ(warn["msg"], "panic recovered by an armed surface guard: page body failed");
}

TEST_F(LogTest, AnyOtherExceptionInsideAGuardCountsAsAPanic) {
  install_hook();
  EXPECT_FALSE(lg::run_guarded([] { throw 42; }));
  const auto written = lines(log_path());
  ASSERT_EQ(written.size(), 3u);
  EXPECT_NE(written[1].find(": non-string panic payload\\n"), std::string::npos) << written[1];
  EXPECT_NE(written[2].find("panic recovered by an armed surface guard: non-string panic payload"), std::string::npos);
}

TEST_F(LogTest, APanicOutsideEveryGuardReachesTheCriticalErrorPath) {
  // A death test may run in a fresh copy of the program, which goes through
  // this body again with a folder of its own: the first process's folder is
  // kept (no overwrite), so the child writes where the parent reads.
  ::setenv("LOG_TEST_PARENT_CONFIG", temp.path().c_str(), 0);
  EXPECT_EXIT(
      {
        ::setenv("XDG_CONFIG_HOME", std::getenv("LOG_TEST_PARENT_CONFIG"), 1);
        install_hook();
        foundation::panic("outside");
      },
      ::testing::ExitedWithCode(255), "panicked at .*panic_test.cpp:[0-9]+:[0-9]+:\noutside\n");
  const auto written = lines(log_path());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[1].find("\"level\":\"error\""), std::string::npos);
  EXPECT_EQ(written[1].find("recovered"), std::string::npos);
}

TEST(PanicPayloadText, NamesTheMessageOrSaysItHasNone) {
  EXPECT_EQ(lg::panic_payload_text(std::make_exception_ptr(std::runtime_error("text"))), "text");
  EXPECT_EQ(lg::panic_payload_text(std::make_exception_ptr(std::string("owned"))), "owned");
  EXPECT_EQ(lg::panic_payload_text(std::make_exception_ptr("literal")), "literal");
  EXPECT_EQ(lg::panic_payload_text(std::make_exception_ptr(7)), "non-string panic payload");
}

TEST(DepsLogLevel, ReadsTheVariable) {
  using foundation::log::Level;
  struct Case { const char* value; Level level; };
  const Case cases[] = {{nullptr, Level::Warn}, {"off", Level::Off},     {"ERROR", Level::Error},
                        {"warn", Level::Warn},  {"Info", Level::Info},   {"DEBUG", Level::Debug},
                        {"trace", Level::Trace}, {"verbose", Level::Warn}, {"", Level::Warn},
                        {"\xFF", Level::Warn}};
  for (const Case& c : cases) EXPECT_EQ(lg::deps_log_level(c.value), c.level) << (c.value ? c.value : "(unset)");
}

TEST_F(LogTest, TheBridgeFiltersByLevelAndEchoesWithTheVariable) {
  ASSERT_TRUE(lg::LogBridge::install());
  EXPECT_FALSE(lg::LogBridge::install());
  foundation::log::set_max_level(foundation::log::Level::Info);
  ::setenv("QUARN_ZEPH_LOG", "", 1);
  ::testing::internal::CaptureStderr();
  foundation::log::debug("zeph", "dropped");
  foundation::log::info("zeph", "kept");
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(echoed, "[quarn-zeph] zeph: kept\n");
  const auto written = lines(log_path());
  ASSERT_EQ(written.size(), 2u);
  const auto record = nlohmann::json::parse(written[1]);
  EXPECT_EQ(record["level"], "info");
  EXPECT_EQ(record["moduleName"], "zeph");
  EXPECT_EQ(record["msg"], "zeph: kept");
}

TEST_F(LogTest, TheBridgeWritesTheComponentsLinesAsTheyStandWhileTheSwitchIsOn) {
  ::unsetenv("QUARN_ZEPH_LOG");
  ASSERT_TRUE(lg::LogBridge::install());
  // The libraries' level does not hold the components' lines back.
  foundation::log::set_max_level(foundation::log::Level::Off);
  foundation::log::write_program(foundation::log::Level::Warn, "proc", "Scrubbing foreign AppImage environment.");
  foundation::log::write_program(foundation::log::Level::Info, "shared/quarn-net/src/gateway.cpp", "gateway: GET x");
  struct Expected { const char* level; const char* module; const char* message; };
  const Expected expected[] = {{"warn", "proc", "Scrubbing foreign AppImage environment."},
                               {"info", "gateway", "gateway: GET x"}};
  auto written = lines(log_path());
  ASSERT_EQ(written.size(), 3u) << "the start record and the two lines";
  for (std::size_t i = 0; i < 2; ++i) {
    const auto record = nlohmann::json::parse(written[i + 1]);
    EXPECT_EQ(record["level"], expected[i].level);
    EXPECT_EQ(record["moduleName"], expected[i].module);
    EXPECT_EQ(record["msg"], expected[i].message);
  }
  // A run whose log is disabled formats no component line at all, unless
  // QUARN_ZEPH_LOG asks for the echo.
  lg::set_logging_disabled();
  EXPECT_FALSE(foundation::log::program_enabled());
  ::setenv("QUARN_ZEPH_LOG", "1", 1);
  EXPECT_TRUE(foundation::log::program_enabled());
}
