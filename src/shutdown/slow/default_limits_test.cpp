// The shutdown limits at their real defaults: 5 s for the quit watchdog and
// 10 s for the main thread after a signal. Label slow.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/shutdown.hpp"

namespace sd = quarn_zeph::shutdown;
using namespace std::chrono_literals;

namespace {

// Runs as this program started again with SLOW_SCENARIO set, before the test
// framework starts, with the default limits.
[[noreturn]] void run_scenario(std::string_view scenario) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  sd::set_quit_handle([] {});  // the run loop never leaves
  if (scenario == "signal") {
    sd::start_signal_thread();
    ::kill(::getpid(), SIGHUP);
  } else {
    sd::request_quit();
  }
  std::this_thread::sleep_for(60s);
  std::_Exit(99);
}

const bool scenario_started = [] {
  if (const char* scenario = std::getenv("SLOW_SCENARIO")) run_scenario(scenario);
  return false;
}();

}  // namespace

TEST(DefaultLimits, TheWatchdogsEndAHungMainThreadAfterTheirRealLimits) {
  struct Case { const char* scenario; std::chrono::seconds limit; int status; };
  const Case cases[] = {{"quit", 5s, 0}, {"signal", 10s, 129}};
  for (const Case& c : cases) {
    foundation_testing::TempDir temp;
    const auto start = std::chrono::steady_clock::now();
    const auto result = foundation_testing::run_child(
        {.argv = {foundation_testing::self_executable()},
         .environment = std::vector<std::string>{"XDG_CONFIG_HOME=" + temp.path().string(),
                                                 "SLOW_SCENARIO=" + std::string(c.scenario), "PATH=/usr/bin:/bin"},
         .deadline = 50s});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.exited_with(c.status)) << c.scenario << ": " << result.exit_code << " " << result.err;
    EXPECT_GE(took, c.limit) << c.scenario;
  }
}
