#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_install_state/database.hpp"
#include "quarn_install_state/observers.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace {

using install_state_test::sqlite_cli;
using install_state_test::sqlite_value;
using quarn_install_state::Connection;
using quarn_install_state::open_install_state_at;
using quarn_install_state::open_read_only_at;
using quarn_install_state::downloads::DownloadRow;
using foundation_testing::TempDirTest;
namespace observe = quarn_installs::install_state;

// The tables as a writer made them before writer_kind existed, without the
// state check (so a state of a later writer can be stored).
constexpr const char* kLegacySchema = R"(
CREATE TABLE downloads (
  uid TEXT PRIMARY KEY, version TEXT NOT NULL, arch TEXT, modules_json TEXT NOT NULL DEFAULT '[]',
  state TEXT NOT NULL, bytes_total INTEGER NOT NULL DEFAULT 0, bytes_done INTEGER NOT NULL DEFAULT 0, pid INTEGER,
  started_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, error_code TEXT, error_msg TEXT);
CREATE TABLE installs (
  rowid INTEGER PRIMARY KEY CHECK(rowid = 1), uid TEXT NOT NULL, version TEXT NOT NULL,
  modules_json TEXT NOT NULL DEFAULT '[]', phase TEXT NOT NULL, pid INTEGER NOT NULL,
  started_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
)";

class Observers : public TempDirTest {
 protected:
  std::filesystem::path db() const { return temp / "install-state" / "install-state.db"; }

  // A file made the way this program makes it (schema, pragmas, version).
  void create_current() {
    auto connection = open_install_state_at(db());
    ASSERT_TRUE(connection) << connection.error().message;
  }

  void create_legacy() {
    std::filesystem::create_directories(db().parent_path());
    run(std::string("PRAGMA journal_mode = WAL;") + kLegacySchema);
  }

  void run(const std::string& sql) {
    const auto result = sqlite_cli(db(), sql);
    ASSERT_TRUE(result.exited_with(0)) << result.err;
  }

  Connection reader() const {
    auto connection = open_read_only_at(db());
    EXPECT_TRUE(connection);
    return connection ? std::move(*connection) : Connection();
  }
};

std::vector<std::string> uids_of(const std::vector<DownloadRow>& rows) {
  std::vector<std::string> uids;
  for (const auto& row : rows) uids.push_back(row.uid);
  return uids;
}

TEST_F(Observers, DownloadRowsMapEveryColumnAndStartedAtOrder) {
  create_current();
  run("INSERT INTO downloads(uid, version, arch, state, bytes_total, bytes_done, pid, started_at, updated_at, "
      "writer_kind, modules_json, error_code) VALUES "
      "('b', '2022.3.1f1', 'x86_64', 'downloading', 100, 40, 812, 20, 25, 'cli', '[\"m\"]', 'E'),"
      "('a', '6000.0.1f1', NULL, 'queued', 0, 0, NULL, 10, 11, NULL, '[]', NULL);");
  const auto rows = observe::list_download_rows(reader());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (DownloadRow{.uid = "a", .version = "6000.0.1f1", .state = "queued", .started_at = 10,
                                  .updated_at = 11}));
  // modules_json and the error columns are not read.
  EXPECT_EQ(rows[1], (DownloadRow{.uid = "b", .version = "2022.3.1f1", .arch = "x86_64", .state = "downloading",
                                  .bytes_total = 100, .bytes_done = 40, .pid = 812, .started_at = 20,
                                  .updated_at = 25, .writer_kind = "cli"}));
}

TEST_F(Observers, RowsWithValuesOfTheWrongKindAreSkippedAndTheNextStillRead) {
  create_legacy();
  // Each bad row sits between good ones in started_at order.
  run("INSERT INTO downloads(uid, version, state, bytes_total, bytes_done, pid, started_at, updated_at) VALUES "
      "('good-1', '1', 'queued', 0, 0, NULL, 1, 1),"
      "('real-done', '1', 'downloading', 2048, 1024.5, 7, 2, 2),"
      "('good-2', '1', 'paused-by-a-newer-writer', 0, 0, NULL, 3, 3),"
      "('blob-version', X'00ff', 'queued', 0, 0, NULL, 4, 4),"
      "('bad-utf8', CAST(X'c328' AS TEXT), 'queued', 0, 0, NULL, 5, 5),"
      "('text-pid', '1', 'queued', 0, 0, 'pid-812', 6, 6),"
      "('real-started', '1', 'queued', 0, 0, NULL, 6.5, 7),"
      "('good-3', '1', 'complete', 5, 5, 9, 8, 8);");
  const auto rows = observe::list_download_rows(reader());
  EXPECT_THAT(uids_of(rows), ::testing::ElementsAre("good-1", "good-2", "good-3"));
  // A state outside the known five comes back as it was stored.
  EXPECT_EQ(rows[1].state, "paused-by-a-newer-writer");
  for (const auto& row : rows) EXPECT_EQ(row.writer_kind, std::nullopt) << row.uid;
}

TEST_F(Observers, MappingNamesTheColumnAndWhatItFound) {
  create_current();
  run("INSERT INTO downloads(uid, version, state, bytes_total, bytes_done, started_at, updated_at) VALUES "
      "('u', '1', 'queued', 0, 1024.5, 1, 1);");
  const Connection connection = reader();
  auto statement = connection.prepare(
      "SELECT uid, version, arch, state, bytes_total, bytes_done, pid, started_at, updated_at, writer_kind FROM "
      "downloads");
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->step().value_or(false));
  const auto row = DownloadRow::from_row(*statement);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().detail, "column 5 (bytes_done) holds REAL");
  // The nine-column form reads the same row without writer_kind; a
  // ten-column mapping of a nine-column row fails on the index.
  auto legacy = connection.prepare(
      "SELECT uid, version, arch, state, bytes_total, bytes_done + 0.5, pid, started_at, updated_at FROM downloads");
  ASSERT_TRUE(legacy);
  ASSERT_TRUE(legacy->step().value_or(false));
  EXPECT_FALSE(DownloadRow::from_legacy_row(*legacy));
}

TEST_F(Observers, ATableWithoutWriterKindStillReads) {
  create_legacy();
  run("INSERT INTO downloads(uid, version, state, started_at, updated_at, pid) VALUES ('old', '2021.3.2f1', "
      "'downloading', 5, 6, 42);"
      "INSERT INTO installs(rowid, uid, version, phase, pid, started_at, updated_at) VALUES (1, 'slot', "
      "'2021.3.2f1', 'installing', 42, 1, 9);");
  const Connection connection = reader();
  const auto rows = observe::list_download_rows(connection);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].pid, 42);
  EXPECT_EQ(rows[0].writer_kind, std::nullopt);
  EXPECT_EQ(observe::read_install_holder(connection),
            (observe::InstallHolderRow{"slot", "2021.3.2f1", "installing", std::nullopt}));
  EXPECT_EQ(observe::read_peer_holder(connection),
            (observe::PeerInstallHolder{"2021.3.2f1", "installing", 42, 9, std::nullopt}));
}

TEST_F(Observers, HolderReadsWithWriterKindAndNothingWithoutARow) {
  create_current();
  const Connection connection = reader();
  EXPECT_EQ(observe::read_install_holder(connection), std::nullopt);
  EXPECT_EQ(observe::read_peer_holder(connection), std::nullopt);
  run("INSERT INTO installs(rowid, uid, version, phase, pid, started_at, updated_at, writer_kind) VALUES "
      "(1, 'u1', '6000.0.1f1', 'queued', 77, 3, 4, 'quarn');");
  EXPECT_EQ(observe::read_install_holder(connection),
            (observe::InstallHolderRow{"u1", "6000.0.1f1", "queued", "quarn"}));
  EXPECT_EQ(observe::read_peer_holder(connection), (observe::PeerInstallHolder{"6000.0.1f1", "queued", 77, 4, "quarn"}));
}

TEST_F(Observers, DataVersionMovesWhenAnotherConnectionCommits) {
  create_current();
  const Connection connection = reader();
  const auto before = observe::data_version(connection);
  ASSERT_TRUE(before);
  EXPECT_EQ(observe::data_version(connection), before);
  run("INSERT INTO downloads(uid, version, state, started_at, updated_at) VALUES ('x', '1', 'queued', 1, 1);");
  const auto after = observe::data_version(connection);
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(observe::data_version(Connection()), std::nullopt);
}

TEST_F(Observers, SnapshotSortsByUidAndCarriesTheHeartbeat) {
  create_current();
  run("INSERT INTO downloads(uid, version, state, started_at, updated_at) VALUES "
      "('ab', '1', 'queued', 1, 1), ('b', '1', 'queued', 2, 2), ('a', '1', 'failed', 3, 3);"
      "INSERT INTO installs(rowid, uid, version, phase, pid, started_at, updated_at, writer_kind) VALUES "
      "(1, 'v', 'v', 'installing', 55, 1, 99, 'cli');");
  const Connection connection = reader();
  const auto snapshot = observe::read_snapshot(connection);
  ASSERT_TRUE(snapshot);
  EXPECT_THAT(uids_of(snapshot->downloads), ::testing::ElementsAre("a", "ab", "b"));
  EXPECT_EQ(snapshot->holder, (observe::InstallHolderRow{"v", "v", "installing", "cli"}));
  EXPECT_EQ(snapshot->holder_heartbeat, (std::pair<std::int64_t, std::int64_t>(55, 99)));
  EXPECT_EQ(snapshot->data_version, observe::data_version(connection));
  // The read transaction is over: another program can write at once.
  EXPECT_FALSE(connection.in_transaction());
  run("DELETE FROM installs;");
  const auto emptied = observe::read_snapshot(connection);
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->holder, std::nullopt);
  EXPECT_EQ(emptied->holder_heartbeat, std::nullopt);
  EXPECT_NE(emptied->data_version, snapshot->data_version);
}

TEST_F(Observers, DismissDeletesFailedRowsOfAnyWriterAndKeepsTheRest) {
  create_current();
  run("INSERT INTO downloads(uid, version, state, pid, started_at, updated_at, writer_kind) VALUES "
      "('peer-failed', '1', 'failed', 4242, 1, 1, 'cli'), ('own-failed', '1', 'failed', NULL, 2, 2, 'quarn-native'),"
      "('peer-downloading', '1', 'downloading', 4242, 3, 3, 'cli');");
  EXPECT_EQ(quarn_install_state::dismiss_failed_downloads_at(
                db(), {"peer-failed", "peer-downloading", "no-such-row", "own-failed"}),
            2u);
  EXPECT_EQ(sqlite_value(db(), "SELECT group_concat(uid) FROM downloads"), "peer-downloading");
  EXPECT_EQ(quarn_install_state::dismiss_failed_downloads_at(db(), {}), 0u);
}

TEST_F(Observers, DismissLogsAFileWithoutTheTableAndDeletesNothing) {
  install_state_test::capture_log();
  std::filesystem::create_directories(db().parent_path());
  run("CREATE TABLE other(a);");
  EXPECT_EQ(quarn_install_state::dismiss_failed_downloads_at(db(), {"a"}), 0u);
  EXPECT_THAT(install_state_test::log_lines(),
              ::testing::Contains(::testing::StartsWith("dismiss_failed_downloads: prepare failed: no such table")));
}

TEST_F(Observers, DismissCreatesNothingWhenThereIsNoFile) {
  EXPECT_EQ(quarn_install_state::dismiss_failed_downloads_at(db(), {"a"}), 0u);
  EXPECT_FALSE(std::filesystem::exists(db()));
  EXPECT_FALSE(std::filesystem::exists(db().parent_path()));
}

}  // namespace
