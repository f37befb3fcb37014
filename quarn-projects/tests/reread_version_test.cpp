// The open-time version re-read: reasons logged, time limit, in-flight set.
#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

#include "project_fixture.hpp"
#include "quarn_projects/project_info.hpp"

namespace quarn_projects {
namespace {

using namespace std::chrono_literals;

class RereadTest : public project_testing::ProjectTest {};

TEST_F(RereadTest, FailuresAreLoggedWithTheirReason) {
  const struct {
    const char* name;
    std::string text;  // empty: no file
    bool directory;
    const char* reason;
  } cases[] = {
      {"missing", "", false, "file-missing"},
      {"no version line", "m_Other: 1\n", false, "corrupt"},
      {"not a version", "m_EditorVersion: banana\n", false, "corrupt"},
      {"a directory", "", true, "read-failed"},
      {"not UTF-8", "m_EditorVersion: 2022.3.5f1\xff\n", false, "read-failed"},
  };
  for (const auto& c : cases) {
    const auto folder = temp / c.name;
    std::filesystem::create_directories(folder / "ProjectSettings");
    if (c.directory) std::filesystem::create_directories(folder / "ProjectSettings/ProjectVersion.txt");
    if (!c.text.empty()) temp.write_file(std::string(c.name) + "/ProjectSettings/ProjectVersion.txt", c.text);
    project_testing::log_lines().clear();
    const RereadVersion got = reread_version_on_open(folder.string());
    EXPECT_FALSE(got.version) << c.name;
    EXPECT_EQ(project_testing::log_lines(),
              std::vector<std::string>{std::string("quarn-projects/src/projects|open-time project version re-read: ") +
                                       c.reason})
        << c.name;
  }
  const auto good = make_project("Good");
  project_testing::log_lines().clear();
  const RereadVersion got = reread_version_on_open(good.string());
  EXPECT_EQ(got.version, "2022.3.5f1");
  EXPECT_EQ(got.changeset, "abc123");
  EXPECT_TRUE(project_testing::log_lines().empty());
}

TEST_F(RereadTest, ASlowReadTimesOutAndBlocksASecondReadOfThatPathOnly) {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  const VersionFileReader slow = [&](std::string_view) -> std::expected<EditorVersionFacts, VersionReadFailure> {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return released; });
    return EditorVersionFacts{"2021.1.1f1", std::nullopt};
  };
  EXPECT_FALSE(reread_version_on_open("/slow", 100ms, slow).version);
  EXPECT_TRUE(project_testing::logged("re-read: timed-out"));
  EXPECT_FALSE(reread_version_on_open("/slow", 100ms, slow).version);
  EXPECT_TRUE(project_testing::logged("re-read: still-in-flight"));
  // Another spelling of the path is another entry.
  const VersionFileReader quick = [](std::string_view) -> std::expected<EditorVersionFacts, VersionReadFailure> {
    return EditorVersionFacts{"2020.1.1f1", "r"};
  };
  EXPECT_EQ(reread_version_on_open("/slow/", 2s, quick).version, "2020.1.1f1");
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  // Once the slow read ends, the next call reads afresh.
  std::optional<std::string> version;
  for (int i = 0; i < 200 && !version; ++i) {
    version = reread_version_on_open("/slow", 2s, quick).version;
    if (!version) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(version, "2020.1.1f1");
}

TEST_F(RereadTest, NothingIsLoggedWhenLoggingIsOff) {
  foundation::log::set_max_level(foundation::log::Level::Error);
  EXPECT_FALSE(reread_version_on_open((temp / "none").string()).version);
  EXPECT_TRUE(project_testing::log_lines().empty());
}

}  // namespace
}  // namespace quarn_projects

namespace quarn_projects {
namespace {

// The reader leaves the in-flight set before it hands its answer over, so
// the opener's next open of the same project reads again at once.
TEST_F(RereadTest, AnAnsweredReadIsNoLongerInFlight) {
  const VersionFileReader quick = [](std::string_view) -> std::expected<EditorVersionFacts, VersionReadFailure> {
    return EditorVersionFacts{"2020.1.1f1", std::nullopt};
  };
  for (int i = 0; i < 50; ++i) ASSERT_EQ(reread_version_on_open("/p", std::chrono::seconds(30), quick).version, "2020.1.1f1");
  EXPECT_FALSE(project_testing::logged("still-in-flight"));
}

}  // namespace
}  // namespace quarn_projects
