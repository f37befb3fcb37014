#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/shutdown.hpp"
#include "teardown_steps.hpp"

namespace sd = quarn_zeph::shutdown;
using namespace std::chrono_literals;

namespace {

void block_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void install_panic_hook() {
  quarn_zeph::logging::set_previous_panic_hook(foundation::set_panic_hook(&quarn_zeph::logging::log_panic));
}

// The scenarios run as this test program started again with SHUTDOWN_SCENARIO
// set: they run before the test framework starts and end the process
// themselves, the way the program's own paths do.
[[noreturn]] void run_scenario(std::string_view scenario) {
  block_signals();
  install_panic_hook();
  sd::ShutdownTiming timing;
  timing.quit_handle_wait = 200ms;
  timing.signal_grace = 300ms;
  timing.quit_watchdog = 300ms;
  sd::set_timing(timing);
  if (scenario == "slow-hook") {
    // The first SIGTERM runs the teardown, whose hook takes 10 s; the second
    // one must end the process at once.
    sd::register_shutdown_hook([] {
      std::ofstream(std::getenv("SCENARIO_READY")) << "in hook";
      std::this_thread::sleep_for(10s);
    });
    sd::set_quit_handle([] {});
    sd::start_signal_thread();
    std::ofstream(std::string(std::getenv("SCENARIO_READY")) + ".started") << "signals blocked";
  } else if (scenario == "no-quit-handle") {
    sd::start_signal_thread();
    ::kill(::getpid(), SIGINT);
  } else if (scenario == "main-thread-hangs") {
    sd::set_quit_handle([] {});  // the run loop never leaves
    sd::start_signal_thread();
    ::kill(::getpid(), SIGHUP);
  } else if (scenario == "quit-loop-hangs") {
    sd::set_quit_handle([] {});
    sd::request_quit();
  }
  std::this_thread::sleep_for(20s);
  std::_Exit(99);
}

const bool scenario_started = [] {
  if (const char* scenario = std::getenv("SHUTDOWN_SCENARIO")) run_scenario(scenario);
  return false;
}();

class ShutdownTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
  }
  std::filesystem::path config_dir() const { return *quarn_store::app_config_dir(); }
  std::string log_text() const {
    std::ifstream in(config_dir() / "logs" / "info-log.json");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::vector<std::string> scenario_env(std::string_view scenario) const {
    return {"XDG_CONFIG_HOME=" + temp.path().string(), "SHUTDOWN_SCENARIO=" + std::string(scenario),
            "SCENARIO_READY=" + (temp.path() / "ready").string(), "PATH=/usr/bin:/bin"};
  }
};

const std::string kSteps =
    "[\\\"run-hooks\\\", \\\"flush-window-state\\\", \\\"quiesce-blob-writes\\\", \\\"settle-blob-writes\\\", "
    "\\\"release-install-lock\\\", \\\"release-singleton-lock\\\"]";

}  // namespace

TEST(StepList, IsBracketedQuotedAndCommaSeparated) {
  EXPECT_EQ(sd::format_step_list({"run-hooks", "flush-window-state"}), "[\"run-hooks\", \"flush-window-state\"]");
  EXPECT_EQ(sd::format_step_list({}), "[]");
}

TEST_F(ShutdownTest, TeardownRunsTheSixStepsEvenPastPanickingHooks) {
  install_panic_hook();
  std::vector<int> ran;
  sd::register_shutdown_hook([&] { ran.push_back(1); });
  sd::register_shutdown_hook([] { foundation::panic("hook failed"); });
  sd::register_shutdown_hook([&] { ran.push_back(3); });
  const auto steps = sd::teardown();
  EXPECT_EQ(steps, std::vector<std::string>(std::begin(sd::kStepNames), std::end(sd::kStepNames)));
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  const std::string log = log_text();
  EXPECT_NE(log.find("panic recovered by an armed surface guard: hook failed"), std::string::npos) << log;
  EXPECT_NE(log.find("\"moduleName\":\"shutdown\",\"msg\":\"shutdown hook panicked; continuing teardown\""),
            std::string::npos)
      << log;
  sd::register_shutdown_hook([&] { ran.push_back(4); });
  sd::run_shutdown_hooks();
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4})) << "hooks registered later run only when asked again";
}

TEST_F(ShutdownTest, APanickingStepIsListedLoggedAndTheNextOneRuns) {
  install_panic_hook();
  std::vector<std::string> order;
  const sd::TeardownStep steps[] = {
      {"first", [&] { order.push_back("first"); }},
      {"breaks", [] { foundation::panic("step failed"); }},
      {"throws", [] { throw std::runtime_error("not a panic"); }},
      {"last", [&] { order.push_back("last"); }},
  };
  EXPECT_EQ(sd::run_steps(steps), (std::vector<std::string>{"first", "breaks", "throws", "last"}));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(quarn_zeph::logging::surface_guard_depth(), 0);
  const std::string log = log_text();
  for (const char* expected : {
           "panic recovered by an armed surface guard: step failed",
           "\"moduleName\":\"shutdown\",\"msg\":\"shutdown step 'breaks' panicked; continuing teardown\"",
           "panic recovered by an armed surface guard: not a panic",
           "\"moduleName\":\"shutdown\",\"msg\":\"shutdown step 'throws' panicked; continuing teardown\"",
       }) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  }
}

TEST_F(ShutdownTest, AfterTheTeardownTheStoreRefusesWrites) {
  ASSERT_TRUE(quarn_store::write_document(config_dir(), "before", quarn_store::Json(true)));
  (void)sd::teardown();
  const auto refused = quarn_store::write_document(config_dir(), "after", quarn_store::Json(true));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("blob writes are quiesced for shutdown; refusing to write "))
      << refused.error().message;
}

TEST_F(ShutdownTest, TheInstallLockStepRunsTheRegisteredReleaseBetweenTheSettleAndTheSingletonLock) {
  static std::vector<std::string> order;
  static std::filesystem::path config;
  config = config_dir();
  sd::register_shutdown_hook([&] { order.push_back("hook"); });
  sd::install({.release_install_lock = [] {
    order.push_back("release");
    EXPECT_FALSE(quarn_store::write_document(config, "late", quarn_store::Json(true)))
        << "the store is quiesced before the install lock goes";
  }});
  (void)sd::teardown();
  EXPECT_EQ(order, (std::vector<std::string>{"hook", "release"}));
}

TEST_F(ShutdownTest, AStuckLockFolderDelaysTheEndByTheSettleLimitOnly) {
  std::filesystem::create_directories(config_dir() / "user-settings.json.lock");
  const auto start = std::chrono::steady_clock::now();
  sd::settle_blob_writes(config_dir());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 10s) << "the settle limit, with room for a loaded machine";
  EXPECT_NE(log_text().find("\"level\":\"warn\",\"time\""), std::string::npos);
  const std::string timed_out = "blob write still in flight at shutdown; exiting after the settle timeout";
  EXPECT_NE(log_text().find(timed_out), std::string::npos);

  // A plain file is no write in flight: with a settle limit far beyond the
  // test's own time-out, only returning at once can end the call.
  std::filesystem::remove(config_dir() / "user-settings.json.lock");
  std::ofstream(config_dir() / "plain.json.lock") << "a file is no write in flight";
  sd::ShutdownTiming patient = sd::timing();
  patient.settle_limit = std::chrono::hours(1);
  sd::set_timing(patient);
  sd::settle_blob_writes(config_dir());
  const std::string log = log_text();
  EXPECT_EQ(log.find(timed_out), log.rfind(timed_out)) << "no second time-out";
}

TEST_F(ShutdownTest, ASecondSignalDuringASlowHookEndsAtOnce) {
  foundation_testing::BackgroundChild child(
      {.argv = {foundation_testing::self_executable()}, .environment = scenario_env("slow-hook")});
  // Signals go only once the child blocks them (before that SIGTERM would end
  // it by default); generous waits for a loaded machine.
  const auto appears = [](const std::filesystem::path& file) {
    for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) ::usleep(10'000);
    return std::filesystem::exists(file);
  };
  ASSERT_TRUE(appears(temp.path() / "ready.started"));
  child.signal(SIGTERM);
  ASSERT_TRUE(appears(temp.path() / "ready"));
  const auto start = std::chrono::steady_clock::now();
  child.signal(SIGTERM);
  const auto result = child.wait(5s);
  EXPECT_TRUE(result.exited_with(143)) << result.exit_code << " " << result.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(ShutdownTest, TheSignalPathsEndWithTheirStatus) {
  struct Case { const char* scenario; int status; const char* record; };
  const Case cases[] = {
      {"no-quit-handle", 130, "graceful shutdown complete; ran " },
      {"main-thread-hangs", 129, "main thread did not quit after a signal; exiting from the signal thread"},
      {"quit-loop-hangs", 0, "quit did not end the process after its teardown; exiting from the quit watchdog"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = foundation_testing::run_child(
        {.argv = {foundation_testing::self_executable()}, .environment = scenario_env(c.scenario), .deadline = 10s});
    EXPECT_TRUE(result.exited_with(c.status)) << c.scenario << ": " << result.exit_code << " " << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.scenario;
    const std::string log = log_text();
    EXPECT_NE(log.find(c.record), std::string::npos) << c.scenario << "\n" << log;
    std::filesystem::remove_all(config_dir() / "logs");
  }
}

TEST_F(ShutdownTest, WithoutAQuitHandleTheSignalWaitsThenTearsDown) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = foundation_testing::run_child(
      {.argv = {foundation_testing::self_executable()}, .environment = scenario_env("no-quit-handle"), .deadline = 10s});
  EXPECT_TRUE(result.exited_with(130));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << "the handler waits for the quit handle first";
  const std::string log = log_text();
  const std::size_t received = log.find("termination signal 2 received; shutting down (exit 130)");
  const std::size_t complete = log.find("graceful shutdown complete; ran " + kSteps + ", exit 130");
  EXPECT_NE(received, std::string::npos) << log;
  EXPECT_NE(complete, std::string::npos) << log;
  EXPECT_LT(received, complete);
}

TEST(QuitDecision, AsksOnlyWhileWorkIsBusyAndOnlyOnce) {
  EXPECT_EQ(sd::quit_decision(0, 0), sd::QuitDecision(sd::QuitNow{}));
  const sd::QuitDecision first = sd::quit_decision(2, 0);
  ASSERT_TRUE(std::holds_alternative<sd::Confirm>(first));
  const auto& texts = std::get<sd::Confirm>(first).texts;
  EXPECT_EQ(texts.kind, 0);
  EXPECT_FALSE(texts.title.empty());
  EXPECT_TRUE(sd::quit_confirmation_open());
  EXPECT_EQ(sd::quit_decision(2, 0), sd::QuitDecision(sd::Ignore{})) << "the confirmation is open already";
  EXPECT_EQ(sd::quit_decision(0, 0), sd::QuitDecision(sd::Ignore{}));
  sd::set_quit_confirmation_open(false);
  sd::set_update_restart_in_progress(true);
  EXPECT_EQ(sd::quit_decision(0, 1), sd::QuitDecision(sd::Ignore{}));
  EXPECT_EQ(sd::quit_decision(0, 0), sd::QuitDecision(sd::Ignore{}));
}

TEST(QuitConfirmationTexts, FollowTheFlagsInOrder) {
  struct Case { std::uint8_t kind; bool open, started, restart; int answer; };  // 0 QuitNow, 1 Ignore, 2 Confirm
  const Case cases[] = {
      {0, false, false, true, 1}, {0, true, true, false, 0}, {0, true, false, false, 1},
      {2, false, false, false, 0}, {0, false, false, false, 2}, {1, false, false, false, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sd::quit_confirmation_texts(c.kind, c.open, c.started, c.restart).index(),
              static_cast<std::size_t>(c.answer));
  }
  const auto restart = std::get<sd::Confirm>(sd::quit_confirmation_texts(1, false, false, false));
  EXPECT_EQ(restart.texts.kind, 1);
}

TEST(ExecShell, TheProgramStartsWithItsArgumentsOnlyAfterThisProcessHasEnded) {
  foundation_testing::TempDir temp;
  const std::filesystem::path helper = temp / "relaunched";
  const std::filesystem::path record = temp / "record";
  std::ofstream(helper) << "#!/bin/sh\n"
                           "if kill -0 \"$OLD_PID\" 2>/dev/null; then echo alive; else echo gone; fi > \""
                        << record.string() << ".tmp\"\nprintf '%s\\n' \"$@\" >> \"" << record.string()
                        << ".tmp\"\nmv \"" << record.string() << ".tmp\" \"" << record.string() << "\"\n";
  std::filesystem::permissions(helper, std::filesystem::perms(0755));
  EXPECT_EQ(sd::shell_relaunch_script(4242), "while kill -0 4242 2>/dev/null; do sleep 0.2; done; exec \"$0\" \"$@\"");

  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("OLD_PID", std::to_string(::getpid()).c_str(), 1);
    ::unsetenv("APPIMAGE");
    const bool started = sd::exec_shell(helper, {"--flag", "two words", "$(id)", "it's"}).has_value();
    // Still alive a moment after the start: the relaunch must wait for the end.
    ::usleep(300'000);
    ::_exit(started ? 255 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 255);
  for (int i = 0; i < 250 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(record));
  EXPECT_EQ(foundation_testing::read_file(record), "gone\n--flag\ntwo words\n$(id)\nit's\n");
}
