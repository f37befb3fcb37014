// Revealing and opening against stand-ins of dbus-send and xdg-open put
// first on PATH, which record their arguments, environment and process id.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_launch/reveal.hpp"
#include "quarn_proc/command.hpp"

namespace quarn_launch {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using Clock = std::chrono::steady_clock;

// Writes a file at once, so that a reader polling for it sees all of it.
constexpr const char* kRecord = R"(record() { printf '%s\n' "$2" > "$RECORD_DIR/$1.tmp"; mv "$RECORD_DIR/$1.tmp" "$RECORD_DIR/$1"; }
)";

class Reveal : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    bin = temp / "bin";
    records = temp / "records";
    fs::create_directories(bin);
    fs::create_directories(records);
    script("dbus-send", std::string(kRecord) + R"(
record dbus-send.pid "$$"
if [ -n "$FAKE_DBUS_HANG" ]; then exec sleep 30; fi
printf '%s\n' "$@" > "$RECORD_DIR/dbus-send.args"
exit "${FAKE_DBUS_STATUS:-0}"
)");
    script("xdg-open", std::string(kRecord) + R"(
env > "$RECORD_DIR/xdg-open.env"
printf '%s\n' "$@" > "$RECORD_DIR/xdg-open.args"
record xdg-open.pid "$$"
)");
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("RECORD_DIR", records.c_str(), 1);
  }

  void script(const std::string& name, const std::string& body) {
    std::ofstream(bin / name) << "#!/bin/sh\n" << body;
    fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }

  // The content of a record once it exists; "" after two seconds.
  std::string wait_for(const std::string& name) {
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (!fs::exists(records / name) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fs::exists(records / name) ? read_file(records / name) : std::string();
  }

  // True once the process is gone from /proc altogether: ended and reaped.
  static bool reaped(const std::string& pid_line) {
    const fs::path entry = "/proc/" + pid_line.substr(0, pid_line.find('\n'));
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (fs::exists(entry) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !fs::exists(entry);
  }

  fs::path bin, records;
};

TEST(FileUri, EveryOtherByteIsPercentEncoded) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ana/logs", "file:///home/ana/logs"},
      {"/a b/Ünïcode", "file:///a%20b/%C3%9Cn%C3%AFcode"},
      {"/keep-._~/AZaz09", "file:///keep-._~/AZaz09"},
      {"/100%/#?&=+:,;'\"", "file:///100%25/%23%3F%26%3D%2B%3A%2C%3B%27%22"},
      {std::string("/raw\xff\x01", 6), "file:///raw%FF%01"},
      {"", "file://"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(file_uri(path), uri) << path;
}

TEST_F(Reveal, TheFileManagerIsAskedWithExactlyTheseArguments) {
  EXPECT_TRUE(show_items_over_dbus("/tmp/my logs/é"));
  EXPECT_EQ(read_file(records / "dbus-send.args"),
            "--session\n--print-reply\n--reply-timeout=2000\n--dest=org.freedesktop.FileManager1\n"
            "/org/freedesktop/FileManager1\norg.freedesktop.FileManager1.ShowItems\n"
            "array:string:file:///tmp/my%20logs/%C3%A9\nstring:\n");
  ::setenv("FAKE_DBUS_STATUS", "1", 1);
  EXPECT_FALSE(show_items_over_dbus("/tmp"));
}

TEST_F(Reveal, ABusThatNeverAnswersCostsOnlyTheDeadline) {
  ::setenv("FAKE_DBUS_HANG", "1", 1);
  const auto start = Clock::now();
  EXPECT_FALSE(show_items_over_dbus("/tmp", std::chrono::milliseconds(300)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(reaped(wait_for("dbus-send.pid"))) << "the hung dbus-send is killed and reaped";
}

TEST_F(Reveal, WithoutAFileManagerTheContainingFolderIsOpened) {
  ::setenv("FAKE_DBUS_STATUS", "1", 1);
  temp.write_file("logs/info-log.json", "{}");
  struct Case {
    std::string path;
    std::string opened;
  };
  const Case cases[] = {
      {(temp / "logs/info-log.json").string(), (temp / "logs").string()},
      {(temp / "logs/").string(), temp.path().string()},
      {"/", "/"},
      {"/tmp", "/"},
      {"relative-name", "relative-name"},
  };
  for (const Case& c : cases) {
    fs::remove(records / "xdg-open.pid");
    ASSERT_TRUE(reveal_in_file_manager(c.path)) << c.path;
    const std::string pid = wait_for("xdg-open.pid");
    ASSERT_FALSE(pid.empty()) << c.path;
    EXPECT_EQ(read_file(records / "xdg-open.args"), c.opened + "\n") << c.path;
    EXPECT_TRUE(reaped(pid)) << c.path << ": no zombie is left";
  }
}

TEST_F(Reveal, AMissingPathStartsNothing) {
  const auto revealed = reveal_in_file_manager((temp / "gone" / "file.txt").string());
  ASSERT_FALSE(revealed);
  EXPECT_TRUE(revealed.error().holds(LaunchError::Kind::RevealTargetMissing));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(records / "dbus-send.pid"));
  EXPECT_FALSE(fs::exists(records / "xdg-open.pid"));
}

TEST_F(Reveal, OpeningAFileStartsXdgOpenAndReapsIt) {
  ASSERT_TRUE(xdg_open("https://example.invalid/a b"));
  const std::string pid = wait_for("xdg-open.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(read_file(records / "xdg-open.args"), "https://example.invalid/a b\n");
  EXPECT_TRUE(reaped(pid));
}

TEST_F(Reveal, OpeningWithoutXdgOpenFails) {
  fs::remove(bin / "xdg-open");
  ::setenv("PATH", bin.c_str(), 1);
  const auto opened = xdg_open("/tmp/file.txt");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "failed to open file");
  ASSERT_TRUE(opened.error().cause);
  EXPECT_EQ(*opened.error().cause, std::errc::no_such_file_or_directory);
}

// The scrub list is decided once per process from its environment: the case
// runs again in a child that starts inside a foreign AppImage's variables.
TEST_F(Reveal, ScrubbedVariablesDoNotReachTheOpenedProgram) {
  if (std::getenv("QUARN_REVEAL_SCRUB_CHILD") != nullptr) {
    const auto& scrubbed = quarn_proc::scrubbed_variable_names();
    std::printf("scrubbed:%zu\n", scrubbed.size());
    ASSERT_TRUE(xdg_open("/tmp/file.txt"));
    ASSERT_FALSE(wait_for("xdg-open.pid").empty());
    std::printf("%s", read_file(records / "xdg-open.env").c_str());
    return;
  }
  const auto result = foundation_testing::run_child(
      {.argv = {foundation_testing::self_executable(),
                "--gtest_filter=Reveal.ScrubbedVariablesDoNotReachTheOpenedProgram"},
       .environment = std::vector<std::string>{
           "QUARN_REVEAL_SCRUB_CHILD=1", "PATH=" + std::string(std::getenv("PATH")),
           "APPIMAGE=/opt/Other/Other.AppImage", "APPDIR=/tmp/.mount_Other", "OWD=/home/ana",
           "KEPT_VARIABLE=kept"}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_EQ(result.out.find("scrubbed:0"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nKEPT_VARIABLE=kept\n"), std::string::npos) << result.out;
  for (const char* name : {"\nAPPIMAGE=", "\nAPPDIR=", "\nOWD="}) {
    EXPECT_EQ(result.out.find(name), std::string::npos) << name << result.out;
  }
}

}  // namespace
}  // namespace quarn_launch
