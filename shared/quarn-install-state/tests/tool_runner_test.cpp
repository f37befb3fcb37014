#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "quarn_install_state/extraction.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace {

using namespace quarn_install_state::extraction;
using ::testing::HasSubstr;

class ToolRunner : public foundation_testing::TempDirTest {
 protected:
  // A shell script tool with the given body.
  std::filesystem::path script(std::string_view name, std::string_view body, mode_t mode = 0755) {
    const auto path = temp.write_file(name, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::expected<void, ExtractionError> run(const std::filesystem::path& program,
                                           std::chrono::nanoseconds limit = kToolTimeLimit) {
    return run_tool(tool_command(program.string()), limit);
  }
};

TEST_F(ToolRunner, FindsToolsOnAbsolutePathEntriesOnly) {
  const std::pair<std::string, std::string> fallbacks{"/usr/bin/tar", "/bin/tar"};
  script("bin/tar", "exit 0");
  std::filesystem::create_directories(temp / "dirs/tar");
  script("plain/tar", "exit 0", 0644);
  script("tar", "exit 0");  // in the working folder
  ASSERT_EQ(::chdir(temp.path().c_str()), 0);

  const struct {
    std::optional<std::string> path;
    std::string found;
  } cases[] = {
      {std::nullopt, "/usr/bin/tar"},
      {":/usr/bin", "/usr/bin/tar"},
      {"", "/usr/bin/tar"},
      {".:bin", "/usr/bin/tar"},
      {(temp / "dirs").string() + ":" + (temp / "bin/").string(), (temp / "bin/tar").string()},
      {(temp / "plain").string() + ":/usr/bin", (temp / "plain/tar").string()},
      {"/nowhere", "/usr/bin/tar"},
  };
  for (const auto& c : cases) {
    if (c.path) {
      ::setenv("PATH", c.path->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    EXPECT_EQ(find_tool("tar", fallbacks), c.found) << c.path.value_or("<unset>");
  }
  ::unsetenv("PATH");
  EXPECT_EQ(find_tool("tar", {"/nowhere/tar", "/bin/tar"}), "/bin/tar");
  EXPECT_EQ(find_tool("tar", {"/nowhere/tar", "/nowhere/either"}), "/nowhere/tar");
}

TEST_F(ToolRunner, StartFailuresAreIoErrors) {
  const auto missing = run(temp / "nowhere/unzip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExtractionError::Kind::Io);
  EXPECT_EQ(missing.error().io, std::errc::no_such_file_or_directory);

  const auto not_executable = run(script("unzip", "exit 0", 0644));
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error().kind, ExtractionError::Kind::Io);
  EXPECT_EQ(not_executable.error().io, std::errc::permission_denied);
}

TEST_F(ToolRunner, FailureMessages) {
  const std::string long_detail(5000, 'x');
  const struct {
    const char* body;
    std::string message_suffix;
  } cases[] = {
      {"printf '  \\n\\t ' >&2; exit 2", " exited with exit status: 2"},
      {"echo '  tar: Error is not recoverable  ' >&2; exit 2", " exited with exit status: 2: tar: Error is not recoverable"},
      {"kill -9 $$", " exited with signal: 9 (SIGKILL)"},
      {"printf 'bad \\377 byte' >&2; exit 1", " exited with exit status: 1: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    const auto tool = script("tool", c.body);
    const auto result = run(tool);
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().kind, ExtractionError::Kind::Failed);
    EXPECT_EQ(result.error().message, "\"" + tool.string() + "\"" + c.message_suffix) << c.body;
  }
}

TEST_F(ToolRunner, LongStandardErrorIsCutOnACharacterBoundary) {
  const struct {
    std::size_t ascii;       // bytes of 'a' before the tail
    const char* tail;        // printf escapes
    std::size_t kept_bytes;  // of the detail
    bool truncated;
  } cases[] = {
      {4096, "", 4096, false},
      {4097, "", 4096, true},
      {4095, "\\303\\251", 4095, true},        // a two-byte character across byte 4096
      {4094, "\\377\\377", 4094, true},        // two replacement characters of three bytes each
  };
  for (const auto& c : cases) {
    const auto tool = script("tool", "head -c " + std::to_string(c.ascii) + " /dev/zero | tr '\\0' a >&2; printf '" +
                                         c.tail + "' >&2; exit 1");
    const auto result = run(tool);
    ASSERT_FALSE(result);
    const std::string prefix = "\"" + tool.string() + "\" exited with exit status: 1: ";
    ASSERT_THAT(result.error().message, ::testing::StartsWith(prefix));
    std::string detail = result.error().message.substr(prefix.size());
    const bool truncated = detail.ends_with(" (truncated)");
    if (truncated) detail.resize(detail.size() - 12);
    EXPECT_EQ(detail.size(), c.kept_bytes) << c.ascii << c.tail;
    EXPECT_EQ(truncated, c.truncated) << c.ascii << c.tail;
  }
}

TEST_F(ToolRunner, MuchStandardOutputNeverBlocksTheTool) {
  EXPECT_TRUE(run(script("tool", "head -c 20000000 /dev/zero; exit 0")));
  auto output = timeout::output_with_timeout(tool_command(script("both", "echo out; echo err >&2").string()),
                                             std::chrono::seconds(10));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_bytes, "out\n");
  EXPECT_EQ(output->stderr_bytes, "err\n");
  EXPECT_EQ(output->status, 0);
}

TEST_F(ToolRunner, TheDeadlineKillsTheWholeProcessGroup) {
  const auto pid_file = temp / "helper.pid";
  const auto tool = script("slow", "sleep 30 & echo $! > '" + pid_file.string() + "'; wait");
  const auto started = std::chrono::steady_clock::now();
  const auto result = run(tool, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ExtractionError::Kind::TimedOut);
  EXPECT_EQ(result.error().limit, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(20));  // the helper alone would hold the pipe for 30 s
  std::ifstream in(pid_file);
  pid_t helper = 0;
  in >> helper;
  ASSERT_GT(helper, 0);
  // The helper was in the tool's group; it is gone (possibly a zombie of init
  // for a moment).
  for (int i = 0; i < 100 && ::kill(helper, 0) == 0; ++i) {
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string pid, comm, state;
    stat >> pid >> comm >> state;
    if (state == "Z" || !stat) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
  std::string pid, comm, state;
  stat >> pid >> comm >> state;
  EXPECT_TRUE(!stat || state == "Z") << state;
}

TEST_F(ToolRunner, ALeftoverProcessHoldingThePipeDoesNotHangTheRun) {
  // The tool exits at once, but leaves a process in its group holding
  // standard error open.
  const auto tool = script("leaves", "sleep 30 >&2 & exit 0");
  const auto started = std::chrono::steady_clock::now();
  const auto result = run(tool, std::chrono::milliseconds(500));
  EXPECT_TRUE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // not the 30 s of the leftover
}

TEST(ExtractionRoot, CutsAtTheFirstMarkerAfterTheBase) {
  const struct {
    const char* base;
    const char* destination;
    const char* root;
  } cases[] = {
      {"/opt/e/2022.3.5f1/", "/opt/e/2022.3.5f1/Editor/Data/PlaybackEngines/LinuxStandaloneSupport",
       "/opt/e/2022.3.5f1/"},
      {"/opt/e/2022.3.5f1", "/opt/e/2022.3.5f1/Editor/Modules/x", "/opt/e/2022.3.5f1/Editor/Modules/x"},
      {"/elsewhere", "/opt/e/1/Editor/Data/PlaybackEngines/x", "/opt/e/1/"},
      {"/opt/Editor/Data/PlaybackEngines", "/opt/Editor/Data/PlaybackEngines/x", "/opt/Editor/Data/PlaybackEngines/x"},
      {"/opt/Editor/Data/PlaybackEngines\\/", "/opt/Editor/Data/PlaybackEngines/a/Editor/Data/PlaybackEngines/b",
       "/opt/Editor/Data/PlaybackEngines/a/"},
      {"/opt/e", "/opt/e2/Editor/Data/PlaybackEngines/x", "/opt/e2/"},
      {"", "Editor/Data/PlaybackEngines", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extraction_root(c.base, c.destination), c.root) << c.base << " " << c.destination;
}

}  // namespace
