#include "quarn_installs/peer_state.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "quarn_install_state/database.hpp"
#include "quarn_installs/transfer.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace quarn_installs::downloads_peer_state {
namespace {

using installs_test::logged;

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kMinute = 60'000;

// A process id that is surely not running: a child that has been reaped.
std::int64_t dead_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

class DownloadRows : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    path = *install_state::install_state_path();
    auto opened = quarn_install_state::open_install_state_at(path);
    ASSERT_TRUE(opened) << opened.error().message;
    connection = std::move(*opened);
  }

  // The other program: the sqlite3 shell on the same file.
  std::string sql(const std::string& statement) const {
    auto result = foundation_testing::run_child({.argv = {"sqlite3", "-batch", path.string(), statement}});
    EXPECT_TRUE(result.exited_with(0)) << result.err;
    while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
  }

  void insert(const std::string& uid, const std::string& state, std::optional<std::int64_t> pid, std::int64_t updated,
              const std::string& version = "1.0.0f1", const std::string& arch = "NULL") {
    sql("INSERT INTO downloads(uid, version, arch, modules_json, state, pid, started_at, updated_at, writer_kind) VALUES ('" +
        uid + "', '" + version + "', " + arch + ", '[]', '" + state + "', " + (pid ? std::to_string(*pid) : "NULL") + ", " +
        std::to_string(updated) + ", " + std::to_string(updated) + ", 'quarn-native')");
  }

  quarn_install_state::DatabaseResult<std::optional<LiveDuplicate>> enqueue(
      const std::string& uid, std::int64_t pid, DownloadRowRequest request = {"1.0.0f1", "[]", {}},
      std::uint64_t total = 0) {
    return sweep_stale_rows(connection, uid, request, total, pid, kNow, uid_pattern(uid));
  }

  std::filesystem::path path;
  quarn_install_state::Connection connection;
};

TEST(RowUids, MakeAndPattern) {
  EXPECT_EQ(make_row_uid(7, 3, 0), "quarn-native-" + std::to_string(getpid()) + "-7-3-0");
  EXPECT_EQ(uid_pattern("quarn-native-4242-7-3-0"), "quarn-native-4242-7-%-0");
  EXPECT_EQ(uid_pattern("a-b-c"), "a-%-c");
  EXPECT_FALSE(uid_pattern("a-b"));
  EXPECT_FALSE(uid_pattern("plain"));
  EXPECT_EQ(modules_json({"ios", "android"}), R"(["ios","android"])");
  EXPECT_EQ(modules_json({}), "[]");
}

TEST_F(DownloadRows, EnqueueWritesAQueuedRowOfThisProgram) {
  ASSERT_EQ(enqueue("quarn-native-5-1-0-0", 5, {"1.0.0f1", R"(["ios"])", "X86_64"}, UINT64_MAX), std::nullopt);
  EXPECT_EQ(sql("SELECT version, arch, modules_json, state, bytes_total, bytes_done, pid, started_at, updated_at, "
                "writer_kind FROM downloads"),
            "1.0.0f1|X86_64|[\"ios\"]|queued|9223372036854775807|0|5|" + std::to_string(kNow) + "|" +
                std::to_string(kNow) + "|quarn-native");
}

TEST_F(DownloadRows, StaleSweepAndPrune) {
  const auto dead = dead_pid();
  insert("nine", "downloading", dead, kNow - 9 * kMinute);
  insert("ten", "downloading", dead, kNow - 10 * kMinute - 1);
  insert("live", "downloading", 1, kNow - 60 * kMinute);
  insert("queued-dead", "queued", dead, kNow - 60 * kMinute, "2.0.0f1");
  insert("old-complete", "complete", std::nullopt, kNow - 11 * kMinute);
  insert("new-complete", "complete", std::nullopt, kNow - 9 * kMinute);
  sql("INSERT INTO file_claims VALUES (" + std::to_string(dead) + ", 'downloads', '/d/a', 1), (1, 'downloads', '/d/b', 1)");
  ASSERT_TRUE(enqueue("quarn-native-5-1-0-0", 5, {"3.0.0f1", "[]", {}}));
  EXPECT_EQ(sql("SELECT uid, state, COALESCE(pid, 'null'), COALESCE(error_code, '') FROM downloads ORDER BY uid"),
            "live|downloading|1|\n"
            "new-complete|complete|null|\n"
            "nine|downloading|" + std::to_string(dead) + "|\n"
            "quarn-native-5-1-0-0|queued|5|\n"
            "queued-dead|queued|" + std::to_string(dead) + "|\n"
            "ten|failed|null|STALE_OWNER");
  EXPECT_EQ(sql("SELECT error_msg FROM downloads WHERE uid = 'ten'"), "Owning process exited or stalled");
  EXPECT_EQ(sql("SELECT pid FROM file_claims"), "1");
}

TEST_F(DownloadRows, DuplicatesOfOtherProcesses) {
  const auto dead = dead_pid();
  insert("other-live", "queued", 1, kNow - 2 * kMinute, "1.0.0f1", "''");  // '' matches a missing architecture
  insert("other-later", "downloading", 1, kNow - kMinute);
  insert("dead-old", "queued", dead, kNow - 11 * kMinute);
  insert("own-old", "queued", 5, kNow - 11 * kMinute);
  insert("own-new", "queued", 5, kNow - kMinute);
  insert("other-modules", "queued", 1, kNow, "1.0.0f1");
  sql("UPDATE downloads SET modules_json = '[\"a\",\"b\"]' WHERE uid = 'other-modules'");
  const auto duplicate = enqueue("quarn-native-5-2-0-0", 5, {"1.0.0f1", R"(["b","a"])", {}});
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(*duplicate, std::nullopt);  // the same modules in another order are another download
  const auto found = enqueue("quarn-native-5-3-0-0", 5);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (LiveDuplicate{"other-live", 1}));
  EXPECT_EQ(sql("SELECT uid FROM downloads WHERE modules_json = '[]' ORDER BY uid"),
            "other-later\nother-live\nown-new\nquarn-native-5-3-0-0");
}

TEST_F(DownloadRows, RowsOfOtherOwnersAndFinishedRowsStayAsTheyAre) {
  insert("taken", "downloading", 1, kNow - kMinute);
  ASSERT_TRUE(enqueue("taken", 5));
  EXPECT_EQ(sql("SELECT state, pid FROM downloads WHERE uid = 'taken'"), "downloading|1");

  ASSERT_TRUE(enqueue("quarn-native-5-4-1-0", 5));
  ASSERT_TRUE(update_progress(connection, "quarn-native-5-4-1-0", 5, true, 10, 100, kNow + 1));
  EXPECT_EQ(sql("SELECT state, bytes_done, bytes_total FROM downloads WHERE uid = 'quarn-native-5-4-1-0'"),
            "downloading|10|100");
  sql("UPDATE downloads SET state = 'complete', pid = NULL WHERE uid = 'quarn-native-5-4-1-0'");
  ASSERT_TRUE(update_progress(connection, "quarn-native-5-4-1-0", 5, true, 20, 100, kNow + 2));
  ASSERT_TRUE(remove_row(connection, "quarn-native-5-4-1-0", 5));
  EXPECT_EQ(sql("SELECT state, bytes_done FROM downloads WHERE uid = 'quarn-native-5-4-1-0'"), "complete|10");

  // A new attempt of the same artifact drops the finished rows of earlier ones.
  ASSERT_TRUE(enqueue("quarn-native-5-4-2-0", 5));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM downloads WHERE uid = 'quarn-native-5-4-1-0'"), "0");
}

TEST_F(DownloadRows, AFailedStepRollsTheWholeTransactionBack) {
  insert("ten", "downloading", dead_pid(), kNow - 11 * kMinute);
  sql("CREATE TRIGGER refuse BEFORE INSERT ON downloads BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto result = enqueue("quarn-native-5-5-0-0", 5);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail, "refused");
  EXPECT_EQ(result.error().kind, foundation::sqlite::ErrorKind::Constraint);
  EXPECT_EQ(sql("SELECT state FROM downloads"), "downloading");
}

class Publisher : public DownloadRows {};

TEST_F(Publisher, RowsFollowADownloadAndAreReleasedAtExit) {
  const auto uid = make_row_uid(1, 0, 0);
  publish_enqueue(uid, {"1.0.0f1", "[]", {}}, 300);
  publish_progress(uid, true, 100, 300);
  EXPECT_EQ(sql("SELECT state, bytes_done, bytes_total, pid FROM downloads"),
            "downloading|100|300|" + std::to_string(getpid()));
  const auto second = make_row_uid(2, 0, 0);
  publish_enqueue(second, {"2.0.0f1", "[]", {}}, std::nullopt);
  publish_complete(second, 42);
  publish_remove(second);  // a finished row has no owner any more
  EXPECT_EQ(sql("SELECT state, bytes_done FROM downloads WHERE uid = '" + second + "'"), "complete|42");
  const auto third = make_row_uid(3, 0, 0);
  publish_enqueue(third, {"3.0.0f1", "[]", {}}, std::nullopt);
  publish_fail(third, "the server returned HTTP 404");
  EXPECT_EQ(sql("SELECT state, error_code, error_msg FROM downloads WHERE uid = '" + third + "'"),
            "failed|DOWNLOAD_FAILED|the server returned HTTP 404");

  // The shutdown hook was handed over once, on first use.
  ASSERT_EQ(installs_test::shutdown_hooks().size(), 1u);
  installs_test::shutdown_hooks()[0]();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM downloads WHERE state IN ('queued', 'downloading')"), "0");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM downloads"), "2");

  // Nothing is published after the release, and a second release changes nothing.
  publish_enqueue(make_row_uid(4, 0, 0), {"4.0.0f1", "[]", {}}, std::nullopt);
  release_on_exit();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM downloads"), "2");
}

TEST_F(Publisher, AnotherProcessDownloadingTheSameIsLogged) {
  insert("quarn-native-1-9-0-0", "downloading", 1, kNow * 2);
  publish_enqueue(make_row_uid(1, 0, 0), {"1.0.0f1", "[]", {}}, std::nullopt);
  EXPECT_TRUE(logged("install state: 1.0.0f1 is also being downloaded by pid 1 (row quarn-native-1-9-0-0)"));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM downloads WHERE pid = " + std::to_string(getpid())), "1");
}

TEST_F(Publisher, AFailingStatementReopensTheConnection) {
  const auto uid = make_row_uid(1, 0, 0);
  publish_enqueue(uid, {"1.0.0f1", "[]", {}}, std::nullopt);
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON downloads BEGIN SELECT RAISE(ABORT, 'refused'); END");
  publish_progress(uid, true, 5, std::nullopt);
  EXPECT_TRUE(logged("install state: progress failed: refused"));
  sql("DROP TRIGGER refuse");
  publish_progress(uid, true, 6, std::nullopt);
  EXPECT_EQ(sql("SELECT bytes_done FROM downloads"), "6");
}

// A real transfer whose row another program reads while it runs.
TEST_F(Publisher, AnotherProgramSeesARunningDownload) {
  quarn_testing::HttpTestServer server;
  auto file = std::make_shared<installs_test::StandInFile>();
  file->body = installs_test::pattern(200000);
  file->fault = [](quarn_testing::HttpResponse& response) { response.stall_after_body_bytes = 100000; };
  installs_test::serve(server, "/a.zip", file);
  const auto uid = make_row_uid(1, 0, 0);
  publish_enqueue(uid, {"1.0.0f1", "[]", {}}, 200000);
  auto handle = start_transfer(server.url("/a.zip"), temp / "a.zip.download", {ResumeKind::Fresh, 0},
                               RangeSupport::Advertised, std::nullopt, std::nullopt);
  ASSERT_TRUE(handle);
  while (transfer_progress(*handle) < 100000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  publish_progress(uid, true, transfer_progress(*handle), 200000);
  EXPECT_EQ(sql("SELECT state, bytes_done, bytes_total FROM downloads"), "downloading|100000|200000");

  drop_process_claims();  // the shutdown hook: stops the transfer and releases the row
  EXPECT_EQ(installs_test::wait_outcome(*handle).error(), "quarn-zeph:cancelled");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM downloads"), "0");
}

}  // namespace
}  // namespace quarn_installs::downloads_peer_state

namespace quarn_installs::downloads_peer_state {
namespace {

// The child half of the cross-process case: publishes a running download,
// says so through a marker file, waits for the word to go, then runs the
// shutdown hooks as the program's shutdown does and exits.
TEST(PublisherChild, PublishWaitAndExit) {
  const char* home = std::getenv("QUARN_INSTALLS_CHILD_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as the child of PublisherAcrossProcesses";
  installs_test::set_up(home);
  const auto uid = make_row_uid(1, 0, 0);
  publish_enqueue(uid, {"1.0.0f1", R"(["ios"])", "X86_64"}, 1000);
  publish_progress(uid, true, 250, 1000);
  std::ofstream(std::filesystem::path(home) / "published") << "1";
  const auto go = std::filesystem::path(home) / "go";
  for (int i = 0; i < 3000 && !std::filesystem::exists(go); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto* hook : installs_test::shutdown_hooks()) hook();
}

TEST_F(DownloadRows, AnotherProcessSeesTheRowsWhileTheyRunAndTheyGoAtExit) {
  foundation_testing::BackgroundChild child({.argv = {foundation_testing::self_executable(),
                                                 "--gtest_filter=PublisherChild.PublishWaitAndExit"},
                                        .environment = std::vector<std::string>{
                                            "QUARN_INSTALLS_CHILD_HOME=" + temp.path().string(), "PATH=/usr/bin:/bin"}});
  for (int i = 0; i < 3000 && !std::filesystem::exists(temp / "published"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(temp / "published"));
  EXPECT_EQ(sql("SELECT uid, version, arch, modules_json, state, bytes_done, bytes_total, pid, writer_kind FROM downloads"),
            "quarn-native-" + std::to_string(child.pid()) + "-1-0-0|1.0.0f1|X86_64|[\"ios\"]|downloading|250|1000|" +
                std::to_string(child.pid()) + "|quarn-native");
  temp.write_file("go", "");
  const auto result = child.wait(std::chrono::seconds(60));
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_EQ(sql("SELECT COUNT(*) FROM downloads"), "0");
}

}  // namespace
}  // namespace quarn_installs::downloads_peer_state
