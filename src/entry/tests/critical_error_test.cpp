#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "quarn_store/config_dir.hpp"
#include "quarn_store/lock.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/entry.hpp"

namespace fs = std::filesystem;
namespace qm = quarn_zeph::main;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBody =
    "The Quarn has encountered a critical error and must close. \nYou can report a bug using our bug reporter tool.";

// The dialog programs are fakes that only PATH offers; the relaunch runs the
// recording helper in place of this test program (the shell relaunch runs
// APPIMAGE when it is set).
class CriticalError : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "bin");
    fs::create_directories(temp / "home");
    fs::create_symlink("/bin/sleep", temp / "bin" / "sleep");
    ::setenv("PATH", (temp / "bin").c_str(), 1);
    ::setenv("HOME", (temp / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
    const fs::path helper = temp / "relaunched";
    std::ofstream(helper) << "#!/bin/sh\n"
                             "if kill -0 \"$OLD_PID\" 2>/dev/null; then echo alive; else echo gone; fi > \""
                          << record().string() << ".tmp\"\nfor a in \"$@\"; do echo \"$a\"; done >> \"" << record().string()
                          << ".tmp\"\nexec /bin/mv \"" << record().string() << ".tmp\" \"" << record().string() << "\"\n";
    fs::permissions(helper, fs::perms(0755));
    ::setenv("APPIMAGE", helper.c_str(), 1);
  }
  fs::path record() const { return temp / "relaunch-record"; }
  // A dialog program that records its arguments and answers with an exit
  // code and a line on standard output.
  void fake(const std::string& program, int exit_code, const std::string& output = "") {
    const fs::path path = temp / "bin" / program;
    std::ofstream(path) << "#!/bin/sh\necho shown >> \"" << (temp / "shown").string()
                        << "\"\nfor a in \"$@\"; do echo \"$a\"; done > \"" << (temp / (program + ".args")).string()
                        << "\"\nprintf '%s' '" << output << "'\nexit " << exit_code << "\n";
    fs::permissions(path, fs::perms(0755));
  }
  // Runs `body` in a child process and returns its exit status.
  static int in_child(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("OLD_PID", std::to_string(::getpid()).c_str(), 1);
      body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The relaunch record, once it appears (five seconds at most). A case
  // that expects none waits half a second: the relaunch polls every 0.2 s.
  std::string relaunched(bool expected = true) const {
    for (int i = 0; i < (expected ? 250 : 25) && !fs::exists(record()); ++i) std::this_thread::sleep_for(20ms);
    return fs::exists(record()) ? foundation_testing::read_file(record()) : "not relaunched";
  }
  std::string arguments_of(const std::string& program) const {
    return foundation_testing::read_file(temp / (program + ".args"));
  }
};

// This test program's own arguments, without the program path.
std::string own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::string out;
  std::size_t start = all.find('\0');
  while (start != std::string::npos && start + 1 < all.size()) {
    const std::size_t end = all.find('\0', start + 1);
    out += all.substr(start + 1, end - start - 1) + "\n";
    start = end;
  }
  return out;
}

}  // namespace

TEST_F(CriticalError, ZenityAsksAndTheAnswerDecidesTheRelaunch) {
  struct Case {
    const char* name;
    int exit_code;
    const char* output;
    std::string relaunch;
  };
  const Case cases[] = {
      {"report", 0, "", "gone\nbug-report\n"},
      {"restart", 1, "Restart the quarn\n", "gone\n" + own_arguments()},
      {"quit", 1, "", "not relaunched"},
      {"closed", 5, "something else", "not relaunched"},
  };
  for (const Case& c : cases) {
    fs::remove(record());
    fake("zenity", c.exit_code, c.output);
    EXPECT_EQ(in_child([] { qm::report_critical_error("renderer failed"); }), 255) << c.name;
    EXPECT_EQ(relaunched(c.relaunch != "not relaunched"), c.relaunch) << c.name;
  }
  EXPECT_EQ(arguments_of("zenity"), std::string("--question\n--title=Critical Error\n--text=") + kBody +
                                        "\n--ok-label=Report a bug\n--extra-button=Restart the quarn\n--cancel-label="
                                        "Quit Vorna Quarn\n");
}

TEST_F(CriticalError, WithoutZenityKdialogThenXmessageAndElseASilentQuit) {
  struct Case {
    const char* program;
    int exit_code;
    const char* relaunch;
  };
  const Case cases[] = {
      {"kdialog", 0, "gone\nbug-report\n"}, {"kdialog", 2, "not relaunched"},
      {"xmessage", 101, "gone\nbug-report\n"}, {"xmessage", 103, "not relaunched"},
  };
  for (const Case& c : cases) {
    fs::remove(record());
    fs::remove(temp / "bin" / "kdialog");
    fake(c.program, c.exit_code);
    EXPECT_EQ(in_child([] { qm::report_critical_error("failed"); }), 255) << c.program << c.exit_code;
    EXPECT_EQ(relaunched(std::string(c.relaunch) != "not relaunched"), c.relaunch) << c.program << c.exit_code;
  }
  EXPECT_EQ(arguments_of("xmessage"),
            std::string("-center\n-buttons\nReport a bug:101,Restart the quarn:102,Quit Vorna Quarn:103\n-default\n"
                        "Report a bug\n") + kBody + "\n");
  fs::remove(temp / "bin" / "xmessage");
  fake("kdialog", 1);
  fs::remove(record());
  EXPECT_EQ(in_child([] { qm::report_critical_error("failed"); }), 255);
  EXPECT_EQ(arguments_of("kdialog"), std::string("--title\nCritical Error\n--yes-label\nReport a bug\n--no-label\n"
                                                 "Restart the quarn\n--cancel-label\nQuit Vorna Quarn\n--yesnocancel\n") +
                                         kBody + "\n");
  EXPECT_NE(relaunched(), "not relaunched") << "kdialog's second button restarts";

  fs::remove(temp / "bin" / "kdialog");
  fs::remove(temp / "shown");
  fs::remove(record());
  EXPECT_EQ(in_child([] { EXPECT_EQ(qm::ask_after_critical_error(), qm::CriticalErrorChoice::NoDialog); }), 0);
  EXPECT_EQ(in_child([] { qm::report_critical_error("failed"); }), 255) << "no dialog program: quit";
  EXPECT_EQ(relaunched(false), "not relaunched");
}

TEST_F(CriticalError, ADroppedConnectionIsNotCritical) {
  fake("zenity", 0);
  EXPECT_EQ(in_child([] { qm::report_critical_error("request failed: net::ERR_TIMED_OUT (-7)"); }), 0);
  EXPECT_FALSE(fs::exists(temp / "shown"));
}

TEST_F(CriticalError, TwoThreadsFailingAtOnceShowOneDialog) {
  // The dialog stays open a little, so that the second failure arrives while
  // the first is being handled.
  const fs::path path = temp / "bin" / "zenity";
  std::ofstream(path) << "#!/bin/sh\necho shown >> \"" << (temp / "shown").string() << "\"\nsleep 0.5\nexit 1\n";
  fs::permissions(path, fs::perms(0755));
  EXPECT_EQ(in_child([] {
              std::thread first([] { qm::report_critical_error("first"); });
              std::thread second([] { qm::report_critical_error("second"); });
              first.join();
              second.join();
            }),
            255);
  EXPECT_EQ(foundation_testing::read_file(temp / "shown"), "shown\n");
}

TEST_F(CriticalError, TheStoreReleaseRemovesOnlyThisProcesssLocks) {
  fake("zenity", 1);
  const auto config = quarn_store::app_config_dir();
  ASSERT_TRUE(config);
  fs::create_directories(*config / "other-program.json.lock");
  EXPECT_EQ(in_child([&] {
              auto held = quarn_store::lock_document(*config, "user-settings");
              if (!held) ::_exit(3);
              qm::report_critical_error("failed");
            }),
            255);
  EXPECT_FALSE(fs::exists(*config / "user-settings.json.lock"));
  EXPECT_TRUE(fs::exists(*config / "other-program.json.lock"));
}
