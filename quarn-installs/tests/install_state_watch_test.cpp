#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_install_state/database.hpp"
#include "quarn_installs/install_state.hpp"
#include "quarn_proc/liveness.hpp"
#include "test_support.hpp"

namespace {

using foundation_testing::HeldProcess;
using foundation_testing::TempDirTest;
namespace observe = quarn_installs::install_state;

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kNow = 1'800'000'000'000;

class InstallStateWatch : public TempDirTest {
 protected:
  void SetUp() override { installs_test::set_up(temp.path()); }

  std::filesystem::path db() const { return installs_test::config_dir(temp.path()) / "install-state" / "install-state.db"; }

  void create() {
    auto connection = quarn_installs::open_install_state();
    ASSERT_TRUE(connection) << connection.error().message;
  }

  // The other program: the sqlite3 shell on the same file.
  void run(const std::string& sql) {
    const auto result = foundation_testing::run_child({.argv = {"sqlite3", "-batch", db().string(), sql}});
    ASSERT_TRUE(result.exited_with(0)) << result.err;
  }

  static std::string own_uid(std::string_view tail) {
    return "quarn-native-" + std::to_string(::getpid()) + "-" + std::string(tail);
  }
};

TEST_F(InstallStateWatch, AnswersForAnotherProcessesSlotAndStatesButNotForProgressOrOwnRows) {
  create();
  observe::InstallStateWatcher watcher;
  EXPECT_FALSE(watcher.poll()) << "the first open";
  EXPECT_FALSE(watcher.poll());
  run("INSERT INTO file_claims(pid, source, path, updated_at) VALUES (4242, 'downloads', '/d/a.zip', 1);");
  EXPECT_FALSE(watcher.poll()) << "a commit that changes nothing the snapshot holds";

  run("INSERT INTO downloads(uid, version, state, pid, started_at, updated_at, writer_kind) VALUES ('" +
      own_uid("1-0-0") + "', '6000.0.1f1', 'queued', " + std::to_string(::getpid()) + ", 1, 1, 'quarn-native');");
  EXPECT_FALSE(watcher.poll()) << "this process's own row";
  run("UPDATE downloads SET state = 'downloading', bytes_done = 10, updated_at = 2;");
  EXPECT_FALSE(watcher.poll()) << "this process's own progress";

  run("INSERT INTO installs(rowid, uid, version, phase, pid, started_at, updated_at, writer_kind) VALUES "
      "(1, '2022.3.1f1', '2022.3.1f1', 'installing', 4242, 1, 1, 'cli');");
  EXPECT_TRUE(watcher.poll()) << "another process took the install slot";
  run("UPDATE installs SET updated_at = 30001;");
  EXPECT_FALSE(watcher.poll()) << "a heartbeat";

  run("INSERT INTO downloads(uid, version, state, pid, started_at, updated_at) VALUES "
      "('cli-7', '2022.3.1f1', 'downloading', 4242, 3, 3);");
  EXPECT_TRUE(watcher.poll()) << "a peer's new download";
  run("UPDATE downloads SET bytes_done = 500, updated_at = 4 WHERE uid = 'cli-7';");
  EXPECT_FALSE(watcher.poll()) << "a peer's progress";
  run("UPDATE downloads SET state = 'failed' WHERE uid = 'cli-7';");
  EXPECT_TRUE(watcher.poll()) << "a peer's download failed";
  run("DELETE FROM installs;");
  EXPECT_TRUE(watcher.poll()) << "the slot was given back";
}

TEST_F(InstallStateWatch, AFileThatAppearsLaterIsAChange) {
  observe::InstallStateWatcher watcher;
  EXPECT_FALSE(watcher.poll());
  EXPECT_FALSE(watcher.poll());
  EXPECT_FALSE(std::filesystem::exists(db())) << "the watcher creates nothing";
  create();
  EXPECT_TRUE(watcher.poll());
  EXPECT_FALSE(watcher.poll());
}

TEST_F(InstallStateWatch, AFileDeletedAndCreatedAgainIsPickedUpAtTheNextReopen) {
  create();
  observe::InstallStateWatcher watcher;
  EXPECT_FALSE(watcher.poll());
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db().string() + suffix);
  create();
  run("INSERT INTO installs(rowid, uid, version, phase, pid, started_at, updated_at) VALUES "
      "(1, 'x', 'x', 'installing', 4242, 1, 1);");
  int polls = 0;
  bool seen = false;
  while (!seen && polls < 100) {
    seen = watcher.poll();
    ++polls;
  }
  EXPECT_TRUE(seen);
  // The old connection goes on reading the deleted file without an error;
  // the reopen of the sixtieth poll finds the new one.
  EXPECT_EQ(polls, 60);
  EXPECT_FALSE(watcher.poll());
}

TEST_F(InstallStateWatch, TheConnectionIsReplacedEverySixtyPolls) {
  create();
  observe::InstallStateWatcher watcher;
  EXPECT_FALSE(watcher.poll());
  for (int i = 1; i < 60; ++i) {
    EXPECT_FALSE(watcher.poll());
    EXPECT_EQ(watcher.poll_count, static_cast<std::uint32_t>(i));
  }
  EXPECT_FALSE(watcher.poll()) << "a reopen of an unchanged file";
  EXPECT_EQ(watcher.poll_count, 0u);
  EXPECT_TRUE(watcher.connection.has_value());
}

// Process ids that are alive and dead for the length of a test.
class PeerView : public InstallStateWatch {
 protected:
  void SetUp() override {
    InstallStateWatch::SetUp();
    ASSERT_TRUE(live_helper.started());
    HeldProcess ended({"true"});
    dead = ended.pid();
    ASSERT_EQ(ended.finish(), 0);
    ASSERT_FALSE(quarn_proc::pid_alive(dead));
    create();
    auto opened = quarn_installs::install_state::open_read_only();
    ASSERT_TRUE(opened);
    connection = std::move(*opened);
  }

  observe::PeerDownloadsView build(std::int64_t now) {
    return observe::build_peer_view(connection, tracker, now, ::getpid(), &quarn_proc::pid_alive);
  }

  void insert_row(const std::string& uid, const std::string& state, std::optional<std::int64_t> pid,
                  std::int64_t updated_at, std::int64_t done = 0, std::int64_t total = 0) {
    run("INSERT OR REPLACE INTO downloads(uid, version, state, pid, bytes_done, bytes_total, started_at, updated_at) "
        "VALUES ('" + uid + "', '6000.0.1f1', '" + state + "', " + (pid ? std::to_string(*pid) : "NULL") + ", " +
        std::to_string(done) + ", " + std::to_string(total) + ", " + std::to_string(updated_at) + ", " +
        std::to_string(updated_at) + ");");
  }

  static std::vector<std::pair<std::string, std::string>> states(const observe::PeerDownloadsView& view) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : view.rows) out.emplace_back(row.uid, row.state);
    return out;
  }

  HeldProcess live_helper{{"cat"}};
  pid_t dead = 0;
  quarn_install_state::Connection connection;
  observe::PeerDownloadsTracker tracker;
};

using ::testing::ElementsAre;
using ::testing::Pair;

TEST_F(PeerView, AStalledDownloadTurnsFailedThenLeavesAtTwentyMinutes) {
  insert_row("dead", "downloading", dead, kNow - 11 * kMinute);
  insert_row("live", "downloading", live_helper.pid(), kNow - 11 * kMinute + 1);
  EXPECT_THAT(states(build(kNow)), ElementsAre(Pair("dead", "failed"), Pair("live", "downloading")));
  EXPECT_THAT(states(build(kNow + 9 * kMinute - 1)), ElementsAre(Pair("dead", "failed"), Pair("live", "downloading")));
  const auto later = build(kNow + 9 * kMinute);
  EXPECT_THAT(states(later), ElementsAre(Pair("live", "downloading"))) << "twenty minutes after its last heartbeat";
  EXPECT_TRUE(later.time_dependent);
  // A live owner keeps its row however old the heartbeat.
  EXPECT_THAT(states(build(kNow + 600 * kMinute)), ElementsAre(Pair("live", "downloading")));
}

TEST_F(PeerView, AStaleQueuedRowOfADeadOwnerIsLeftOutAndNotRemembered) {
  insert_row("queued-dead", "queued", dead, kNow - 11 * kMinute);
  insert_row("queued-recent", "queued", dead, kNow - 9 * kMinute);
  EXPECT_THAT(states(build(kNow)), ElementsAre(Pair("queued-recent", "queued")));
  run("DELETE FROM downloads;");
  const auto view = build(kNow + 1);
  EXPECT_TRUE(view.rows.empty());
  EXPECT_FALSE(view.time_dependent);
}

TEST_F(PeerView, AFinishedDownloadThatVanishedShowsCompleteForTenMinutes) {
  insert_row("full", "downloading", live_helper.pid(), kNow, 100, 100);
  insert_row("half", "downloading", live_helper.pid(), kNow, 50, 100);
  insert_row("done", "complete", live_helper.pid(), kNow, 7, 7);
  EXPECT_EQ(build(kNow).rows.size(), 3u);
  run("DELETE FROM downloads;");
  auto view = build(kNow + kMinute);
  auto shown = states(view);
  std::sort(shown.begin(), shown.end());
  EXPECT_THAT(shown, ElementsAre(Pair("done", "complete"), Pair("full", "complete")));
  EXPECT_TRUE(view.time_dependent);
  EXPECT_THAT(states(build(kNow + 11 * kMinute - 1)), ::testing::SizeIs(2));
  view = build(kNow + 11 * kMinute);
  EXPECT_TRUE(view.rows.empty()) << "remembered for ten minutes after it vanished";
  EXPECT_FALSE(view.time_dependent);
}

TEST_F(PeerView, ARowThatComesBackIsNoLongerRememberedAsFinished) {
  insert_row("u", "downloading", live_helper.pid(), kNow, 100, 100);
  (void)build(kNow);
  run("DELETE FROM downloads;");
  EXPECT_THAT(states(build(kNow + 1)), ElementsAre(Pair("u", "complete")));
  insert_row("u", "queued", live_helper.pid(), kNow + 2);
  EXPECT_THAT(states(build(kNow + 3)), ElementsAre(Pair("u", "queued")));
}

TEST_F(PeerView, APidLessRowIsAttributedToItsKnownOwner) {
  insert_row("u", "downloading", 812, kNow);
  insert_row("mine", "downloading", ::getpid(), kNow);
  (void)build(kNow);
  run("UPDATE downloads SET pid = NULL;");
  insert_row("stranger", "queued", std::nullopt, kNow);
  const auto view = build(kNow + 1);
  ASSERT_EQ(view.rows.size(), 3u);
  for (const auto& row : view.rows) {
    if (row.uid == "u") {
      EXPECT_EQ(row.pid, 812);
      EXPECT_EQ(row.owner, observe::PeerOwner::OtherProcess);
    } else if (row.uid == "mine") {
      EXPECT_EQ(row.owner, observe::PeerOwner::ThisProcess);
    } else {
      EXPECT_EQ(row.pid, std::nullopt);
      EXPECT_EQ(row.owner, observe::PeerOwner::NoPid);
    }
  }
  // A uid that left the table forgets its owner.
  run("DELETE FROM downloads WHERE uid = 'u';");
  (void)build(kNow + 2);
  EXPECT_FALSE(tracker.known_owners.contains("u"));
}

TEST_F(PeerView, OnlyALivePeerHoldsTheSlot) {
  const auto slot = [&](std::int64_t pid, std::int64_t updated_at) {
    run("INSERT OR REPLACE INTO installs(rowid, uid, version, phase, pid, started_at, updated_at, writer_kind) "
        "VALUES (1, 'v', '2022.3.1f1', 'installing', " + std::to_string(pid) + ", 1, " + std::to_string(updated_at) +
        ", 'cli');");
  };
  slot(::getpid(), kNow);
  EXPECT_EQ(build(kNow).holder, std::nullopt) << "this process's own install";
  slot(dead, kNow - 11 * kMinute);
  EXPECT_EQ(build(kNow).holder, std::nullopt) << "a dead peer's stale row";
  slot(dead, kNow - 9 * kMinute);
  EXPECT_EQ(build(kNow).holder,
            (observe::PeerInstallHolder{"2022.3.1f1", "installing", dead, kNow - 9 * kMinute, "cli"}));
  slot(live_helper.pid(), kNow - 60 * kMinute);
  const auto view = build(kNow);
  ASSERT_TRUE(view.holder);
  EXPECT_EQ(view.holder->pid, live_helper.pid());
  EXPECT_TRUE(view.time_dependent);
}

TEST_F(PeerView, TheWatcherRebuildsOnlyWhenTheFileOrTimeCanChangeTheView) {
  observe::PeerDownloadsWatcher watcher;
  const auto poll = [&](std::int64_t now) { return watcher.poll(now, ::getpid(), &quarn_proc::pid_alive); };
  const auto first = poll(kNow);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->rows.empty());
  EXPECT_FALSE(first->time_dependent);
  EXPECT_EQ(poll(kNow + 1), std::nullopt) << "an unchanged file and a view that does not age";
  insert_row("peer", "complete", dead, kNow);
  const auto changed = poll(kNow + 2);
  ASSERT_TRUE(changed);
  EXPECT_THAT(states(*changed), ElementsAre(Pair("peer", "complete")));
  // The file stays as it is, but the view ages: rebuilt at every poll until
  // the finished row leaves it.
  ASSERT_TRUE(poll(kNow + 3));
  const auto aged = poll(kNow + 10 * kMinute);
  ASSERT_TRUE(aged);
  EXPECT_TRUE(aged->rows.empty());
  EXPECT_EQ(poll(kNow + 10 * kMinute + 1), std::nullopt);
}

TEST_F(PeerView, AnUnusableFileGivesOneEmptyViewThenNothing) {
  insert_row("peer", "downloading", live_helper.pid(), kNow);
  observe::PeerDownloadsWatcher watcher;
  const auto poll = [&](std::int64_t now) { return watcher.poll(now, ::getpid(), &quarn_proc::pid_alive); };
  ASSERT_THAT(poll(kNow), ::testing::Optional(::testing::Field(&observe::PeerDownloadsView::rows, ::testing::SizeIs(1))));
  watcher.connection.reset();
  connection = quarn_install_state::Connection();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db().string() + suffix);
  EXPECT_EQ(poll(kNow + 1), observe::PeerDownloadsView{});
  EXPECT_TRUE(watcher.tracker.last_seen.empty());
  EXPECT_EQ(poll(kNow + 2), std::nullopt);
  create();
  EXPECT_EQ(poll(kNow + 3), observe::PeerDownloadsView{}) << "readable again: a fresh build";
}

}  // namespace
