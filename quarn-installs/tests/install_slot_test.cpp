#include "quarn_installs/install_slot.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "quarn_install_state/database.hpp"
#include "quarn_installs/exit.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

using install_exec::InstallSlotKey;

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A process id that belonged to a process which has ended and been reaped.
std::int64_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class InstallSlot : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override { installs_test::set_up(temp.path()); }
  std::filesystem::path db() const {
    return installs_test::config_dir(temp.path()) / "install-state" / "install-state.db";
  }
  quarn_install_state::Connection open() {
    auto connection = open_install_state();
    EXPECT_TRUE(connection) << connection.error().message;
    return connection ? std::move(*connection) : quarn_install_state::Connection();
  }
  std::string sql(const std::string& statement) {
    auto result = foundation_testing::run_child({.argv = {"sqlite3", "-batch", "-cmd", ".timeout 10000", db().string(), statement}});
    EXPECT_TRUE(result.exited_with(0)) << statement << result.err;
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
  }
  void put_row(std::int64_t pid, std::int64_t updated_at, const std::string& version = "2022.3.1f1") {
    sql("INSERT OR REPLACE INTO installs VALUES (1, '" + version + "', '" + version + "', '[]', 'installing', " +
        std::to_string(pid) + ", 111, " + std::to_string(updated_at) + ", 'cli')");
  }
};

TEST_F(InstallSlot, AFreeSlotIsTakenWithTheWholeRow) {
  const auto connection = open();
  const std::int64_t now = wall_now();
  auto result = install_lock_acquire(connection, "6000.0.1f1", "6000.0.1f1", R"(["ios"])", "installing",
                                     "quarn-native", 4242, now, true);
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_TRUE(std::holds_alternative<InstallLockAcquired>(*result));
  EXPECT_EQ(sql("SELECT rowid, uid, version, modules_json, phase, pid, started_at = updated_at, updated_at, "
                "writer_kind FROM installs"),
            "1|6000.0.1f1|6000.0.1f1|[\"ios\"]|installing|4242|1|" + std::to_string(now) + "|quarn-native");
}

// Who holds the row decides: a live process however old its heartbeat, a
// dead one until ten minutes after its last heartbeat, ids that cannot be a
// process by their heartbeat alone, and this process's own row when strict.
TEST_F(InstallSlot, TheRowIsHeldOrTakenOverByTheLivenessRule) {
  const auto connection = open();
  const std::int64_t now = wall_now();
  const std::int64_t dead = dead_pid();
  const std::int64_t self = ::getpid();
  const struct {
    std::int64_t pid;
    std::int64_t age;
    bool strict;
    bool held;
  } cases[] = {
      {::getppid(), 86'400'000, true, true},  // live, a day old
      {dead, 540'000, true, true},            // dead, 9 minutes
      {dead, 599'999, true, true},
      {dead, 600'001, true, false},
      {0, 600'001, true, false},
      {-5, 600'001, true, false},
      {2147483648LL, 600'001, true, false},
      {0, 1000, true, true},                  // no process, but a fresh heartbeat
      {self, 86'400'000, true, true},         // this process's own leftover row
      {self, 0, false, false},                // not strict: this process takes its row again
  };
  for (const auto& c : cases) {
    put_row(c.pid, now - c.age);
    auto result = install_lock_acquire(connection, "7.0.0f1", "7.0.0f1", "[]", "installing", "quarn-native", self, now,
                                       c.strict);
    ASSERT_TRUE(result) << result.error().detail;
    SCOPED_TRACE(std::to_string(c.pid) + " aged " + std::to_string(c.age));
    if (c.held) {
      ASSERT_TRUE(std::holds_alternative<InstallLockHolder>(*result));
      EXPECT_EQ(std::get<InstallLockHolder>(*result).version, "2022.3.1f1");
      EXPECT_EQ(std::get<InstallLockHolder>(*result).pid, c.pid);
      EXPECT_EQ(sql("SELECT pid, updated_at FROM installs"),
                std::to_string(c.pid) + "|" + std::to_string(now - c.age));
    } else {
      EXPECT_TRUE(std::holds_alternative<InstallLockAcquired>(*result));
      // A takeover keeps the earlier holder's start.
      EXPECT_EQ(sql("SELECT uid, pid, started_at, updated_at, writer_kind FROM installs"),
                "7.0.0f1|" + std::to_string(self) + "|111|" + std::to_string(now) + "|quarn-native");
    }
  }
}

TEST_F(InstallSlot, TheHeartbeatRefreshesItsOwnRowAndEndsWhenTheRowIsTaken) {
  auto outcome = install_exec::with_install_lock("6000.0.1f1", "[]", std::chrono::milliseconds(50));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<install_exec::LockedGuard>>(outcome));
  auto& guard = *std::get<std::unique_ptr<install_exec::LockedGuard>>(outcome);
  ASSERT_TRUE(wait_until([&] { return sql("SELECT updated_at > started_at FROM installs") == "1"; }));

  // Another program took the row over: the heartbeat finds nothing of its own
  // and ends, and the release leaves the new holder's row alone.
  sql("UPDATE installs SET pid = 1, uid = 'other', updated_at = 5");
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(guard.stop->mutex);
    return guard.stop->ended;
  }));
  EXPECT_EQ(sql("SELECT updated_at FROM installs"), "5");
  install_lock_release(guard);
  EXPECT_EQ(sql("SELECT uid, pid FROM installs"), "other|1");
}

TEST_F(InstallSlot, TheReleaseStopsTheHeartbeatAndDeletesTheRow) {
  auto outcome = install_exec::with_install_lock("6000.0.1f1", "[]", std::chrono::milliseconds(20));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<install_exec::LockedGuard>>(outcome));
  auto& guard = *std::get<std::unique_ptr<install_exec::LockedGuard>>(outcome);
  install_lock_release(guard);
  // The heartbeat has ended and been joined: nothing can put the row back.
  EXPECT_FALSE(guard.heartbeat.joinable());
  {
    std::lock_guard lock(guard.stop->mutex);
    EXPECT_TRUE(guard.stop->ended);
  }
  EXPECT_EQ(sql("SELECT COUNT(*) FROM installs"), "0");
}

// A guard that goes away without its release (an early return, a thrown
// error) must neither take the process down with a running heartbeat thread
// nor leave the row behind to block every install for ten minutes.
TEST_F(InstallSlot, AGuardDroppedWithoutItsReleaseStillGivesTheRowBack) {
  auto outcome = install_exec::with_install_lock("6000.0.1f1", "[]", std::chrono::milliseconds(20));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<install_exec::LockedGuard>>(outcome));
  ASSERT_EQ(sql("SELECT COUNT(*) FROM installs"), "1");
  std::get<std::unique_ptr<install_exec::LockedGuard>>(outcome).reset();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM installs"), "0");
}

TEST_F(InstallSlot, InstallsOfOneProcessShareTheSlotUntilTheLastUseEnds) {
  const auto key = InstallSlotKey::of("6000.0.1f1", "X86_64");
  const auto other = InstallSlotKey::of("6000.0.2f1", std::nullopt);
  EXPECT_EQ(key.architecture, "x86_64");
  EXPECT_EQ(other.architecture, "x86_64");
  ASSERT_TRUE(install_exec::acquire_install_slot(key, R"(["ios"])"));
  const std::string row = sql("SELECT version, modules_json, pid FROM installs");
  EXPECT_EQ(row, "6000.0.1f1|[\"ios\"]|" + std::to_string(::getpid()));
  ASSERT_TRUE(install_exec::acquire_install_slot(other, "[]"));
  EXPECT_EQ(sql("SELECT version, modules_json, pid FROM installs"), row);
  install_exec::release_install_slot();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM installs"), "1");
  install_exec::release_install_slot();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM installs"), "0");
  // A release without a slot is harmless.
  install_exec::release_install_slot();
}

TEST_F(InstallSlot, APendingKeyKeepsTheSlotUntilAnInstallOfThatKeyEnds) {
  const auto key = InstallSlotKey::of("6000.0.1f1", "arm64");
  ASSERT_TRUE(install_exec::acquire_install_slot(key, "[]"));
  install_exec::add_pending_slot_key(key);
  install_exec::add_pending_slot_key(key);
  install_exec::release_install_slot();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM installs"), "1");
  // Another key does not clear the pending one.
  ASSERT_TRUE(install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.1f1", "x86_64"), "[]"));
  install_exec::release_install_slot();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM installs"), "1");
  ASSERT_TRUE(install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.1f1", "ARM64"), "[]"));
  install_exec::release_install_slot();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM installs"), "0");
}

TEST_F(InstallSlot, ShutdownGivesTheSlotBackDuringAnInstall) {
  ASSERT_TRUE(install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.1f1", std::nullopt), "[]"));
  ASSERT_TRUE(install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.1f1", std::nullopt), "[]"));
  release_install_lock_on_exit();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM installs"), "0");
  EXPECT_TRUE(installs_test::logged("installs info: releasing the cross-process install lock on exit"));
  // The slot is free again for a later install of this process.
  ASSERT_TRUE(install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.3f1", std::nullopt), "[]"));
  EXPECT_EQ(sql("SELECT version FROM installs"), "6000.0.3f1");
}

TEST_F(InstallSlot, ALeftoverRowOfThisProcessBlocksItsNextInstall) {
  open();
  put_row(::getpid(), wall_now() - 86'400'000, "5.0.0f1");
  auto refused = install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.1f1", std::nullopt), "[]");
  ASSERT_FALSE(refused);
  const InstallError error = install_exec::slot_refusal_error(refused.error());
  ASSERT_TRUE(error.failure);
  EXPECT_EQ(*error.failure, InstallFailure::lock_conflict("5.0.0f1", ::getpid()));
}

TEST_F(InstallSlot, TheClearOfCheckAnswersForTheGivenProcess) {
  EXPECT_TRUE(install_exec::install_slot_clear_of(::getpid()));  // no row (and the file is made)
  const std::int64_t now = wall_now();
  put_row(::getpid(), now);
  EXPECT_FALSE(install_exec::install_slot_clear_of(::getpid()));
  EXPECT_TRUE(install_exec::install_slot_clear_of(::getpid() + 1));
  put_row(dead_pid(), now - 600'001);
  EXPECT_TRUE(install_exec::install_slot_clear_of(::getpid()));
}

TEST_F(InstallSlot, WithoutAUsableDatabaseTheInstallFailsInsteadOfRunningUnlocked) {
  // No configuration directory at all.
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto refused = install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.1f1", std::nullopt), "[]");
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<install_exec::InstallLockUnavailable>(refused.error()));
  const InstallError error = install_exec::slot_refusal_error(refused.error());
  EXPECT_EQ(error.failure->kind, InstallFailure::Kind::InstallFailed);
  EXPECT_NE(error.detail.find("install lock: store unavailable: "), std::string::npos) << error.detail;
}

// A damaged store no longer stops every install: it is set aside and the
// install takes the slot in a fresh one. Damaged again right after, it is
// left alone and the refusal says what to do.
TEST_F(InstallSlot, ADamagedStoreIsSetAsideAndTheInstallGoesAhead) {
  auto damage = [&] {
    std::filesystem::create_directories(db().parent_path());
    std::ofstream(db(), std::ios::binary | std::ios::trunc) << std::string(4096, '#');
  };
  damage();
  ASSERT_TRUE(install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.1f1", std::nullopt), "[]"));
  EXPECT_EQ(sql("SELECT version FROM installs"), "6000.0.1f1");
  install_exec::release_install_slot();
  damage();
  auto refused = install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.2f1", std::nullopt), "[]");
  ASSERT_FALSE(refused);
  const InstallError error = install_exec::slot_refusal_error(refused.error());
  EXPECT_NE(error.detail.find("install lock: store unavailable: " + db().string() + " is damaged"), std::string::npos)
      << error.detail;
  EXPECT_NE(error.detail.find("close every Vorna program, move " + db().string() + " out of the way and try again"),
            std::string::npos)
      << error.detail;
}

// Another program holds the database's write lock past the busy time-out:
// the claim fails and the install does not start without the lock.
TEST_F(InstallSlot, ABusyDatabaseFailsTheInstallAfterWaiting) {
  open();
  foundation_testing::HeldProcess holder({"sqlite3", "-batch", db().string()});
  ASSERT_TRUE(holder.started());
  holder.send("BEGIN IMMEDIATE;\nSELECT 'held';\n");
  ASSERT_TRUE(holder.wait_for("held"));
  const auto started = std::chrono::steady_clock::now();
  auto refused = install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.1f1", std::nullopt), "[]");
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<install_exec::InstallLockUnavailable>(refused.error()));
  // The open's own writes or the claim wait first and then give up.
  EXPECT_NE(std::get<install_exec::InstallLockUnavailable>(refused.error()).message.find("database is locked"),
            std::string::npos)
      << std::get<install_exec::InstallLockUnavailable>(refused.error()).message;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
}

// The child half of the cross-process cases: waits for the word to go, tries
// the slot, writes its answer, and holds a won slot until told to stop (or
// until killed).
TEST(InstallSlotChild, RaceForTheSlot) {
  const char* home = std::getenv("QUARN_SLOT_CHILD_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as a child of the install slot tests";
  installs_test::set_up(home);
  const std::filesystem::path dir(home);
  const std::string me = std::to_string(::getpid());
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir / "go"); }));
  auto won = install_exec::acquire_install_slot(InstallSlotKey::of("child-" + me, std::nullopt), "[]");
  std::string answer = won ? "won" : "lost";
  if (!won) {
    if (const auto* conflict = std::get_if<install_exec::InstallLockConflict>(&won.error())) {
      answer += " " + conflict->version + " " + std::to_string(conflict->pid);
    } else {
      answer += " unavailable " + std::get<install_exec::InstallLockUnavailable>(won.error()).message;
    }
  }
  std::ofstream(dir / ("answer-" + me + ".tmp")) << answer;
  std::filesystem::rename(dir / ("answer-" + me + ".tmp"), dir / ("answer-" + me));
  if (won) {
    wait_until([&] { return std::filesystem::exists(dir / "stop"); }, std::chrono::seconds(60));
    install_exec::release_install_slot();
  }
}

foundation_testing::ChildOptions slot_child(const std::filesystem::path& home) {
  return {.argv = {foundation_testing::self_executable(), "--gtest_filter=InstallSlotChild.RaceForTheSlot"},
          .environment = std::vector<std::string>{"QUARN_SLOT_CHILD_HOME=" + home.string(), "PATH=/usr/bin:/bin"},
          .deadline = std::chrono::seconds(90)};
}

std::string answer_of(const std::filesystem::path& home, int pid) {
  std::ifstream in(home / ("answer-" + std::to_string(pid)));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(InstallSlot, OfProcessesRacingForTheSlotExactlyOneWins) {
  open();
  constexpr int kRacers = 6;
  std::vector<std::unique_ptr<foundation_testing::BackgroundChild>> racers;
  for (int i = 0; i < kRacers; ++i) racers.push_back(std::make_unique<foundation_testing::BackgroundChild>(slot_child(temp.path())));
  temp.write_file("go", "");
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& racer : racers) {
          if (!std::filesystem::exists(temp / ("answer-" + std::to_string(racer->pid())))) return false;
        }
        return true;
      },
      std::chrono::seconds(60)));
  int winner = -1;
  for (const auto& racer : racers) {
    if (answer_of(temp.path(), racer->pid()) == "won") {
      EXPECT_EQ(winner, -1) << "two winners";
      winner = racer->pid();
    }
  }
  ASSERT_NE(winner, -1);
  for (const auto& racer : racers) {
    if (racer->pid() == winner) continue;
    EXPECT_EQ(answer_of(temp.path(), racer->pid()),
              "lost child-" + std::to_string(winner) + " " + std::to_string(winner));
  }
  EXPECT_EQ(sql("SELECT version, pid FROM installs"), "child-" + std::to_string(winner) + "|" + std::to_string(winner));
  temp.write_file("stop", "");
  for (auto& racer : racers) {
    const auto result = racer->wait(std::chrono::seconds(60));
    EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  }
  EXPECT_EQ(sql("SELECT COUNT(*) FROM installs"), "0");
}

TEST_F(InstallSlot, AHolderKilledOutrightIsTakenOverOnceItsRowIsStale) {
  open();
  foundation_testing::BackgroundChild holder(slot_child(temp.path()));
  temp.write_file("go", "");
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(temp / ("answer-" + std::to_string(holder.pid()))); }));
  ASSERT_EQ(answer_of(temp.path(), holder.pid()), "won");
  holder.signal(SIGKILL);
  const auto ended = holder.wait(std::chrono::seconds(30));
  EXPECT_EQ(ended.term_signal, SIGKILL);
  const std::string holder_version = "child-" + std::to_string(holder.pid());

  // Dead, but its heartbeat is recent: still held.
  auto refused = install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.1f1", std::nullopt), "[]");
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<install_exec::InstallLockConflict>(refused.error()));
  EXPECT_EQ(std::get<install_exec::InstallLockConflict>(refused.error()).version, holder_version);

  // Ten minutes and a moment later, as its row would read by then.
  const std::string started = sql("SELECT started_at FROM installs");
  sql("UPDATE installs SET updated_at = updated_at - 600001, started_at = started_at - 600001");
  ASSERT_TRUE(install_exec::acquire_install_slot(InstallSlotKey::of("6000.0.1f1", std::nullopt), "[]"));
  EXPECT_EQ(sql("SELECT version, pid, started_at FROM installs"),
            "6000.0.1f1|" + std::to_string(::getpid()) + "|" + std::to_string(std::stoll(started) - 600001));
  install_exec::release_install_slot();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM installs"), "0");
}

TEST_F(InstallSlot, APeerHoldsTheSlotWhileItsRowIsLive) {
  EXPECT_FALSE(install_lock_held_by_peer(::getpid())) << "no row";
  foundation_testing::BackgroundChild helper({.argv = {"sleep", "30"}});
  ASSERT_TRUE(helper.running());
  const std::int64_t now = wall_now();
  struct Case {
    const char* name;
    std::int64_t pid;
    std::int64_t updated_at;
    bool held;
  };
  const Case cases[] = {
      {"a live helper with an old heartbeat", helper.pid(), now - 86'400'000, true},
      {"a dead helper with a fresh heartbeat", dead_pid(), now - 1'000, true},
      {"a dead helper silent for over ten minutes", dead_pid(), now - 600'001, false},
      {"this process's own row", ::getpid(), now, false},
  };
  for (const Case& c : cases) {
    put_row(c.pid, c.updated_at);
    EXPECT_EQ(install_lock_held_by_peer(::getpid()), c.held) << c.name;
  }
  put_row(helper.pid(), now - 86'400'000);
  helper.signal(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !helper.running(); }));
  EXPECT_FALSE(install_lock_held_by_peer(::getpid())) << "the helper ended";
}

TEST_F(InstallSlot, NoStoreMeansNoPeer) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_FALSE(install_lock_held_by_peer(::getpid()));
}

}  // namespace
}  // namespace quarn_installs
