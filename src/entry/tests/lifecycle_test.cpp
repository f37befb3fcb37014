#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <signal.h>
#include <sys/stat.h>

#include "quarn_store/json_library.hpp"

#include "quarn_child.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kSteps =
    "[\"run-hooks\", \"flush-window-state\", \"quiesce-blob-writes\", \"settle-blob-writes\", "
    "\"release-install-lock\", \"release-singleton-lock\"]";

std::vector<nlohmann::json> records(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

}  // namespace

TEST(Lifecycle, TerminationSignalsTearDownInOrderAndEndWithTheirStatus) {
  struct Case { int signal; int status; };
  const Case cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}};
  for (const Case& c : cases) {
    QuarnHome home;
    auto primary = home.start({});
    ASSERT_TRUE(wait_until([&] { return home.primary_ready(primary->pid()); }));
    primary->signal(c.signal);
    const auto result = primary->wait(10s);
    EXPECT_TRUE(result.exited_with(c.status)) << c.signal << ": " << result.exit_code << " " << result.err;

    const auto written = records(home.log_text());
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(written[0]["msg"], "quarn-zeph start: version=4.0.3 arch=x86_64 distribution=public program=none");
    const auto& received = written[written.size() - 2];
    const auto& complete = written.back();
    EXPECT_EQ(received["moduleName"], "shutdown");
    EXPECT_EQ(received["msg"], "termination signal " + std::to_string(c.signal) +
                                   " received; shutting down (exit " + std::to_string(c.status) + ")");
    EXPECT_EQ(complete["moduleName"], "shutdown");
    EXPECT_EQ(complete["msg"], "graceful shutdown complete; ran " + kSteps + ", exit " + std::to_string(c.status));

    EXPECT_TRUE(home.markers().empty()) << "an orderly end removes the marker";
    EXPECT_FALSE(fs::is_symlink(home.config_dir() / "SingletonLock"));
    EXPECT_FALSE(fs::is_symlink(home.config_dir() / "SingletonSocket"));
    EXPECT_TRUE(fs::is_empty(home.tmp)) << "the private socket folder is removed";
  }
}

TEST(Lifecycle, ASecondLaunchForwardsItsArgumentsAndLeavesNoMarker) {
  QuarnHome home;
  auto primary = home.start({});
  ASSERT_TRUE(wait_until([&] { return home.primary_ready(primary->pid()); }));

  const auto secondary = home.run({"--projectPath", "/some/project", "installs"});
  EXPECT_TRUE(secondary.exited_with(0)) << secondary.exit_code << " " << secondary.err;
  EXPECT_EQ(secondary.out, "");
  ASSERT_TRUE(wait_until([&] { return home.log_text().find("second-instance: 4 args") != std::string::npos; }));
  EXPECT_EQ(home.markers().size(), 1u) << "only the primary's marker";
  EXPECT_TRUE(primary->running());

  primary->signal(SIGTERM);
  EXPECT_TRUE(primary->wait(10s).exited_with(143));
  const auto written = records(home.log_text());
  const auto forwarded = std::find_if(written.begin(), written.end(),
                                      [](const auto& r) { return r["msg"] == "second-instance: 4 args"; });
  ASSERT_NE(forwarded, written.end());
  EXPECT_EQ((*forwarded)["moduleName"], "dispatch");
}

TEST(Lifecycle, LaunchesRacingForAStaleLockEndWithOnePrimary) {
  QuarnHome home;
  fs::create_directories(home.config_dir());
  fs::create_symlink("elsewhere.invalid-12345", home.config_dir() / "SingletonLock");
  std::vector<std::unique_ptr<foundation_testing::BackgroundChild>> launches;
  for (int i = 0; i < 4; ++i) launches.push_back(home.start({}));
  // Three of them find the winner and hand over; one stays as the primary.
  ASSERT_TRUE(wait_until([&] {
    int running = 0;
    for (auto& launch : launches) running += launch->running() ? 1 : 0;
    return running == 1;
  }));
  // The one left has finished its start-up as the primary.
  ASSERT_TRUE(wait_until([&] {
    return std::any_of(launches.begin(), launches.end(),
                       [&](const auto& launch) { return launch->running() && home.primary_ready(launch->pid()); });
  }));
  int running = 0;
  for (auto& launch : launches) {
    if (launch->running()) {
      ++running;
      const std::string target = fs::read_symlink(home.config_dir() / "SingletonLock").string();
      EXPECT_TRUE(target.ends_with("-" + std::to_string(launch->pid()))) << target;
      launch->signal(SIGTERM);
      EXPECT_TRUE(launch->wait(10s).exited_with(143));
    } else {
      EXPECT_TRUE(launch->wait(1s).exited_with(0));
    }
  }
  EXPECT_EQ(running, 1);
}

TEST(Lifecycle, AClientOfAnotherUserIsClosedWithoutAnAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
  QuarnHome home;
  auto primary = home.start({});
  ASSERT_TRUE(wait_until([&] { return home.primary_ready(primary->pid()); }));
  const fs::path socket = fs::read_symlink(home.config_dir() / "SingletonSocket");
  // Let the other user reach the socket at all, so that the server's own
  // check is what stops it.
  ::chmod(home.temp.path().c_str(), 0755);
  ::chmod(home.tmp.c_str(), 0755);
  ::chmod(socket.parent_path().c_str(), 0711);
  ::chmod(socket.c_str(), 0777);
  // The server may close before the frame is sent or read: any of those
  // endings is "no answer".
  const std::string client =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.settimeout(5)\n"
      "s.connect(sys.argv[1])\n"
      "try:\n"
      "  s.sendall(b'[\"intruder\"]\\n')\n"
      "  data=s.recv(16)\n"
      "except (BrokenPipeError, ConnectionResetError):\n"
      "  data=b''\n"
      "print('answer:'+repr(data))\n";
  const auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", client, socket.string()},
       .deadline = 10s});
  EXPECT_EQ(result.out, "answer:b''\n") << result.err;
  // A launch of the user's own comes after it through the same server and
  // dispatcher: once its record is there, anything of the intruder's would be
  // too.
  const auto own = home.run({"installs"});
  EXPECT_TRUE(own.exited_with(0)) << own.exit_code << " " << own.err;
  ASSERT_TRUE(wait_until([&] { return home.log_text().find("second-instance: 2 args") != std::string::npos; }));
  const std::string log = home.log_text();
  EXPECT_EQ(log.find("second-instance"), log.find("second-instance: 2 args")) << log;
  EXPECT_EQ(log.find("second-instance"), log.rfind("second-instance")) << log;
  primary->signal(SIGTERM);
  EXPECT_TRUE(primary->wait(10s).exited_with(143));
}

TEST(Lifecycle, ATooLongTemporaryPathLeavesAPrimaryWithoutAServer) {
  QuarnHome home;
  const fs::path deep = home.tmp / std::string(100, 't');
  fs::create_directories(deep);
  const std::vector<std::string> env = {"TMPDIR=" + deep.string()};
  auto primary = home.start({}, env);
  ASSERT_TRUE(wait_until([&] { return home.primary_ready(primary->pid()); }));
  EXPECT_TRUE(fs::read_symlink(home.config_dir() / "SingletonLock").string().ends_with("-" + std::to_string(primary->pid())));
  // The next launch cannot hand over to a live owner: it runs on as a primary without a lock.
  auto second = home.start({}, env);
  ASSERT_TRUE(wait_until([&] { return home.primary_ready(second->pid()); }));
  EXPECT_TRUE(primary->running());
  EXPECT_TRUE(fs::read_symlink(home.config_dir() / "SingletonLock").string().ends_with("-" + std::to_string(primary->pid())));
  second->signal(SIGTERM);
  EXPECT_TRUE(second->wait(10s).exited_with(143));
  primary->signal(SIGTERM);
  EXPECT_TRUE(primary->wait(10s).exited_with(143));
}

TEST(Lifecycle, TheConfigurationDirectoryEndsPrivate) {
  struct Case { mode_t before; mode_t after; };
  const Case cases[] = {{0755, 0700}, {01777, 01700}, {0700, 0700}};
  for (const Case& c : cases) {
    QuarnHome home;
    fs::create_directories(home.config_dir());
    ASSERT_EQ(::chmod(home.config_dir().c_str(), c.before), 0);
    const auto result = home.run({"doctor"});
    EXPECT_TRUE(result.exited_with(1));
    struct stat info {};
    ASSERT_EQ(::stat(home.config_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after) << std::oct << c.before;
    EXPECT_TRUE(home.markers().empty()) << "the doctor run removes its marker";
  }
  QuarnHome fresh;
  EXPECT_TRUE(fresh.run({"doctor"}).exited_with(1));
  struct stat info {};
  ASSERT_EQ(::stat(fresh.config_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// The first start on a machine without an earlier install marks the new
// install (so that consent to usage data starts as the new-install default);
// any earlier trace leaves the settings alone.
TEST(Lifecycle, TheFirstStartMarksANewInstall) {
  QuarnHome fresh;
  EXPECT_TRUE(fresh.run({"doctor"}).exited_with(1));
  EXPECT_EQ(foundation_testing::read_file(fresh.config_dir() / "user-settings.json"), R"({"analyticsNewInstall":true})");

  QuarnHome earlier;
  fs::create_directories(earlier.config_dir());
  std::ofstream(earlier.config_dir() / "accounts.db").put('\0');
  EXPECT_TRUE(earlier.run({"doctor"}).exited_with(1));
  EXPECT_FALSE(fs::exists(earlier.config_dir() / "user-settings.json"));
}

TEST(Lifecycle, ElevatedInstallModesLogNothingButStillEcho) {
  QuarnHome home;
  auto run = home.start({"--internal-elevated-install-once", "job-1"}, {"QUARN_ZEPH_LOG="});
  ASSERT_TRUE(wait_until([&] { return home.primary_ready(run->pid()); }));
  run->signal(SIGTERM);
  const auto result = run->wait(10s);
  EXPECT_TRUE(result.exited_with(143));
  EXPECT_NE(result.err.find("[quarn-zeph] graceful shutdown complete; ran " + kSteps + ", exit 143\n"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(home.log_file()));
}

TEST(Lifecycle, TheEchoFollowsTheVariableAndDebugMode) {
  struct Case { std::vector<std::string> arguments; std::vector<std::string> env; bool echoed; };
  const Case cases[] = {{{}, {}, false}, {{"--debugMode"}, {}, true}, {{}, {"QUARN_ZEPH_LOG=1"}, true}};
  for (const Case& c : cases) {
    QuarnHome home;
    auto run = home.start(c.arguments, c.env);
    ASSERT_TRUE(wait_until([&] { return home.primary_ready(run->pid()); }));
    run->signal(SIGINT);
    const auto result = run->wait(10s);
    EXPECT_TRUE(result.exited_with(130));
    EXPECT_EQ(result.err.find("[quarn-zeph] graceful shutdown complete; ran ") != std::string::npos, c.echoed)
        << result.err;
    EXPECT_NE(home.log_text().find("graceful shutdown complete"), std::string::npos);
  }
}
