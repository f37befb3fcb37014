#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "quarn_install_state/database.hpp"
#include "quarn_install_state/migrations.hpp"
#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace {

using install_state_test::sqlite_cli;
using install_state_test::sqlite_value;
using quarn_install_state::open_claims_store_at;
using quarn_install_state::open_install_state_at;
using foundation_testing::TempDirTest;
using ::testing::HasSubstr;

// The table definitions of a file written before file_claims accepted
// reservations and before writer_kind existed.
constexpr const char* kOldSchema = R"(
CREATE TABLE downloads (
  uid TEXT PRIMARY KEY, version TEXT NOT NULL, arch TEXT, modules_json TEXT NOT NULL DEFAULT '[]',
  state TEXT NOT NULL CHECK(state IN ('queued','downloading','complete','failed','cancelled')),
  bytes_total INTEGER NOT NULL DEFAULT 0, bytes_done INTEGER NOT NULL DEFAULT 0, pid INTEGER,
  started_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, error_code TEXT, error_msg TEXT);
CREATE INDEX downloads_state_idx ON downloads(state);
CREATE TABLE installs (
  rowid INTEGER PRIMARY KEY CHECK(rowid = 1), uid TEXT NOT NULL, version TEXT NOT NULL,
  modules_json TEXT NOT NULL DEFAULT '[]', phase TEXT NOT NULL CHECK(phase IN ('queued','installing')),
  pid INTEGER NOT NULL, started_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE file_claims (
  pid INTEGER NOT NULL, source TEXT NOT NULL CHECK(source IN ('downloads','installs')),
  path TEXT NOT NULL, updated_at INTEGER NOT NULL, PRIMARY KEY (pid, source, path));
CREATE TABLE schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO schema_meta VALUES ('version', '1');
INSERT INTO downloads(uid, version, state, started_at, updated_at) VALUES ('old-1', '2022.3.5f1', 'complete', 1, 2);
INSERT INTO installs(rowid, uid, version, phase, pid, started_at, updated_at) VALUES (1, 'u', '2022.3.5f1', 'installing', 7, 1, 2);
INSERT INTO file_claims VALUES (7, 'downloads', '/d/a.tar.xz', 3), (8, 'installs', '/d/b.zip', 4);
)";

std::string table_sql(const std::filesystem::path& db, const std::string& table) {
  return sqlite_value(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'");
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class InstallStateDb : public TempDirTest {
 protected:
  void SetUp() override { install_state_test::capture_log(); }
  std::filesystem::path db() const { return temp / "config/quarn/install-state/install-state.db"; }
};

TEST_F(InstallStateDb, FirstOpenCreatesTheFolderChainTheTablesAndTheVersion) {
  ::umask(022);
  auto connection = open_install_state_at(db());
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ(mode_of(db().parent_path()), 0700u);
  EXPECT_EQ(mode_of(db()), 0600u);
  EXPECT_EQ(sqlite_value(db(), "SELECT value FROM schema_meta WHERE key = 'version'"), "1");
  EXPECT_EQ(sqlite_value(db(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(sqlite_value(db(), "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master ORDER BY name)"),
            "downloads,downloads_state_idx,file_claims,installs,schema_meta,"
            "sqlite_autoindex_downloads_1,sqlite_autoindex_file_claims_1,sqlite_autoindex_schema_meta_1");
  // The column declarations other programs rely on, as stored in the file.
  EXPECT_THAT(table_sql(db(), "file_claims"),
              HasSubstr("  source     TEXT NOT NULL CHECK(source IN ('downloads','installs','reservations')),\n"));
  EXPECT_THAT(table_sql(db(), "downloads"),
              HasSubstr("  writer_kind  TEXT CHECK(writer_kind IN ('quarn','quarn-native','cli'))\n)"));
  EXPECT_TRUE(install_state_test::log_lines().empty());
}

// Another program made the file and its write-ahead log under a common umask
// and keeps them open: the open leaves all three readable by the user alone.
TEST_F(InstallStateDb, TheLogAndIndexFilesOfAnOpenDatabaseBecomePrivateToo) {
  ::umask(022);
  std::filesystem::create_directories(db().parent_path());
  auto other = foundation::sqlite::Connection::open(db());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  const std::filesystem::path wal = db().string() + "-wal";
  const std::filesystem::path shm = db().string() + "-shm";
  ASSERT_EQ(mode_of(wal), 0644u);
  ASSERT_EQ(mode_of(shm), 0644u);
  {
    auto connection = open_install_state_at(db());
    ASSERT_TRUE(connection) << connection.error().message;
  }
  EXPECT_EQ(mode_of(db()), 0600u);
  EXPECT_EQ(mode_of(wal), 0600u);
  EXPECT_EQ(mode_of(shm), 0600u);
}

TEST_F(InstallStateDb, SchemaTextAndManifestAgree) {
  const std::string_view schema = quarn_install_state::schema_sql();
  const std::string_view manifest = quarn_install_state::migrations_manifest();
  EXPECT_NE(manifest.find(R"x("check": "writer_kind IN ('quarn','quarn-native','cli')")x"), std::string_view::npos);
  EXPECT_NE(schema.find(" TEXT CHECK(writer_kind IN ('quarn','quarn-native','cli'))"), std::string_view::npos);
  EXPECT_NE(schema.find("'reservations'"), std::string_view::npos);
  EXPECT_TRUE(schema.ends_with(");\n"));
  EXPECT_EQ(schema.find("\n\n\n"), std::string_view::npos);
}

TEST_F(InstallStateDb, ConstraintsRejectASecondSlotAndValuesOutsideTheirLists) {
  ASSERT_TRUE(open_install_state_at(db()));
  ASSERT_TRUE(sqlite_cli(db(), "INSERT INTO installs(rowid, uid, version, phase, pid, started_at, updated_at, "
                               "writer_kind) VALUES (1, 'a', '1', 'installing', 1, 0, 0, 'quarn-native')")
                  .exited_with(0));
  const struct {
    const char* sql;
    const char* error;
  } rejected[] = {
      {"INSERT INTO installs(rowid, uid, version, phase, pid, started_at, updated_at) VALUES (1, 'b', '1', "
       "'installing', 2, 0, 0)",
       "UNIQUE constraint failed"},
      {"INSERT INTO installs(rowid, uid, version, phase, pid, started_at, updated_at) VALUES (2, 'b', '1', "
       "'installing', 2, 0, 0)",
       "CHECK constraint failed"},
      {"INSERT INTO installs(rowid, uid, version, phase, pid, started_at, updated_at) VALUES (2, 'b', '1', 'running', "
       "2, 0, 0)",
       "CHECK constraint failed"},
      {"INSERT INTO downloads(uid, version, state, started_at, updated_at) VALUES ('x', '1', 'paused', 0, 0)",
       "CHECK constraint failed"},
      {"INSERT INTO downloads(uid, version, state, started_at, updated_at, writer_kind) VALUES ('x', '1', 'queued', "
       "0, 0, 'other')",
       "CHECK constraint failed"},
      {"INSERT INTO file_claims VALUES (1, 'everything', '/p', 0)", "CHECK constraint failed"},
  };
  for (const auto& row : rejected) {
    auto result = sqlite_cli(db(), row.sql);
    EXPECT_FALSE(result.exited_with(0)) << row.sql;
    EXPECT_THAT(result.err, HasSubstr(row.error)) << row.sql;
  }
  EXPECT_TRUE(sqlite_cli(db(), "INSERT INTO file_claims VALUES (1, 'reservations', '/p', 0)").exited_with(0));
}

TEST_F(InstallStateDb, StoredVersionsAreRefusedOnlyFromTwoUp) {
  const struct {
    const char* stored;
    bool refused;
  } cases[] = {
      {"2", true},   {"+2", true},  {"10", true},  {"1", false},   {"0", false},
      {"-3", false}, {"+", false},  {"", false},   {"abc", false}, {"1.5", false},
      {"99999999999999999999", false}, {"9223372036854775807", true}, {" 2", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(db().parent_path());
    ASSERT_TRUE(open_install_state_at(db()));
    ASSERT_TRUE(sqlite_cli(db(), std::string("UPDATE schema_meta SET value = '") + c.stored + "'").exited_with(0));
    auto reopened = open_install_state_at(db());
    if (c.refused) {
      ASSERT_FALSE(reopened) << c.stored;
      EXPECT_EQ(reopened.error().message, std::string("install-state.db schema version ") + c.stored +
                                              " is newer than supported (1)");
      EXPECT_FALSE(reopened.error().permission_denied);
      EXPECT_EQ(sqlite_value(db(), "SELECT value FROM schema_meta"), c.stored);
    } else {
      ASSERT_TRUE(reopened) << c.stored << ": " << reopened.error().message;
      EXPECT_EQ(sqlite_value(db(), "SELECT value FROM schema_meta"), "1") << c.stored;
    }
  }
}

TEST_F(InstallStateDb, ANewerFileIsRefusedBeforeAnythingRewritesIt) {
  std::filesystem::create_directories(db().parent_path());
  ASSERT_TRUE(sqlite_cli(db(), std::string(kOldSchema) + "UPDATE schema_meta SET value = '2';").exited_with(0));
  const std::string claims_before = table_sql(db(), "file_claims");
  const std::string downloads_before = table_sql(db(), "downloads");
  ASSERT_TRUE(sqlite_cli(db(), "DROP TABLE installs").exited_with(0));

  auto connection = open_install_state_at(db());
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().message, "install-state.db schema version 2 is newer than supported (1)");
  EXPECT_EQ(table_sql(db(), "file_claims"), claims_before);
  EXPECT_EQ(table_sql(db(), "downloads"), downloads_before);
  EXPECT_EQ(table_sql(db(), "installs"), "");
}

TEST_F(InstallStateDb, AnOlderFileIsBroughtUpToDateAndKeepsItsRows) {
  std::filesystem::create_directories(db().parent_path());
  ASSERT_TRUE(sqlite_cli(db(), kOldSchema).exited_with(0));
  ASSERT_TRUE(open_install_state_at(db()));

  EXPECT_THAT(table_sql(db(), "file_claims"), HasSubstr("'reservations'"));
  EXPECT_EQ(sqlite_value(db(), "SELECT group_concat(pid || source || path || updated_at, ';') FROM file_claims"),
            "7downloads/d/a.tar.xz3;8installs/d/b.zip4");
  EXPECT_TRUE(sqlite_cli(db(), "INSERT INTO file_claims VALUES (9, 'reservations', '/d/c', 5)").exited_with(0));
  for (const char* table : {"downloads", "installs"}) {
    EXPECT_THAT(table_sql(db(), table), HasSubstr("writer_kind TEXT CHECK(writer_kind IN ('quarn','quarn-native','cli'))"))
        << table;
  }
  EXPECT_EQ(sqlite_value(db(), "SELECT count(*) FROM downloads WHERE writer_kind IS NULL"), "1");
  EXPECT_EQ(sqlite_value(db(), "SELECT count(*) FROM installs WHERE writer_kind IS NULL"), "1");
  EXPECT_FALSE(sqlite_cli(db(), "UPDATE installs SET writer_kind = 'other'").exited_with(0));
  EXPECT_TRUE(install_state_test::log_lines().empty());

  // A second open finds nothing left to do.
  const std::string claims = table_sql(db(), "file_claims");
  ASSERT_TRUE(open_install_state_at(db()));
  EXPECT_EQ(table_sql(db(), "file_claims"), claims);
  EXPECT_TRUE(install_state_test::log_lines().empty());
}

TEST_F(InstallStateDb, OnlyTheTableThatLacksTheColumnIsAltered) {
  std::filesystem::create_directories(db().parent_path());
  ASSERT_TRUE(open_install_state_at(db()));
  ASSERT_TRUE(sqlite_cli(db(), "DROP TABLE installs; CREATE TABLE installs (rowid INTEGER PRIMARY KEY CHECK(rowid = 1), "
                               "uid TEXT NOT NULL, version TEXT NOT NULL, modules_json TEXT NOT NULL DEFAULT '[]', "
                               "phase TEXT NOT NULL, pid INTEGER NOT NULL, started_at INTEGER NOT NULL, "
                               "updated_at INTEGER NOT NULL);")
                  .exited_with(0));
  const std::string downloads = table_sql(db(), "downloads");
  ASSERT_TRUE(open_install_state_at(db()));
  EXPECT_EQ(table_sql(db(), "downloads"), downloads);
  EXPECT_THAT(table_sql(db(), "installs"), HasSubstr(", writer_kind TEXT CHECK("));
}

TEST_F(InstallStateDb, ALeftoverStaleTableIsDroppedByTheNextRebuild) {
  std::filesystem::create_directories(db().parent_path());
  ASSERT_TRUE(sqlite_cli(db(), std::string(kOldSchema) +
                                   "CREATE TABLE file_claims_stale_migration (junk TEXT); "
                                   "INSERT INTO file_claims_stale_migration VALUES ('x');")
                  .exited_with(0));
  ASSERT_TRUE(open_install_state_at(db()));
  EXPECT_EQ(table_sql(db(), "file_claims_stale_migration"), "");
  EXPECT_EQ(sqlite_value(db(), "SELECT count(*) FROM file_claims"), "2");
}

TEST_F(InstallStateDb, AFailedCopyRollsTheRebuildBack) {
  std::filesystem::create_directories(db().parent_path());
  ASSERT_TRUE(sqlite_cli(db(), kOldSchema).exited_with(0));
  auto connection = open_claims_store_at(db());
  ASSERT_TRUE(connection);
  std::vector<std::string> lines;
  quarn_install_state::migrations::run_migrations(
      *connection, quarn_install_state::schema_sql(),
      R"({"migrations": [{"id": "widen", "op": "rebuild_table", "table": "file_claims",
          "detectMissingText": "'reservations'", "copyColumns": ["pid", "source", "path", "no_such_column"]}]})",
      [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("migration 'widen' failed (continuing): "));
  EXPECT_THAT(table_sql(db(), "file_claims"), ::testing::Not(HasSubstr("reservations")));
  EXPECT_EQ(sqlite_value(db(), "SELECT count(*) FROM file_claims"), "2");
  EXPECT_EQ(table_sql(db(), "file_claims_stale_migration"), "");
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_TRUE(connection->exec("BEGIN IMMEDIATE; COMMIT;"));
}

// The manifest is read by the program's one JSON layer: its syntax errors
// say where, and a member named twice in any object is named.
TEST_F(InstallStateDb, AnInvalidManifestsLineSaysWhy) {
  std::filesystem::create_directories(db().parent_path());
  auto connection = open_claims_store_at(db());
  ASSERT_TRUE(connection);
  const struct {
    const char* manifest;
    const char* why;
  } cases[] = {
      {"{\"migrations\": ", "unexpected end of input at line 1 column 15"},
      {"{\"migrations\": []}\n,", "trailing characters at line 2 column 1"},
      {"\xEF\xBB\xBF{\"migrations\": []}", "byte order mark before the value at line 1 column 1"},
      {R"({"migrations": [{"id": "a", "op": "add_column", "tables": ["t"], "column": "c", "type": "T", "column": "d"}]})",
       "duplicate field `column`"},
      {R"({"migrations": [], "x": {"k": 1, "k": 2}})", "duplicate field `k`"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    quarn_install_state::migrations::run_migrations(*connection, quarn_install_state::schema_sql(), c.manifest,
                                                    [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(lines.size(), 1u) << c.manifest;
    EXPECT_EQ(lines[0], std::string("migrations manifest is invalid JSON, skipping all migrations: ") + c.why);
  }
}

TEST_F(InstallStateDb, AnInvalidManifestSkipsEveryMigrationWithOneLine) {
  std::filesystem::create_directories(db().parent_path());
  ASSERT_TRUE(sqlite_cli(db(), kOldSchema).exited_with(0));
  const char* manifests[] = {
      R"({"migrations": [{"id": "a", "op": "drop_table", "table": "installs"}]})",
      R"({"migrations": [{"op": "add_column", "tables": ["installs"], "column": "c", "type": "TEXT"}]})",
      R"({"migrations": [{"id": "a", "id": "b", "op": "add_column", "tables": ["installs"], "column": "c", "type": "TEXT"}]})",
      R"({"migrations": [{"id": "a", "op": "add_column", "tables": "installs", "column": "c", "type": "TEXT"}]})",
      R"({"migrations": [{"id": 5, "op": "add_column", "tables": ["installs"], "column": "c", "type": "TEXT"}]})",
      R"({"migrations": )",
      R"({"other": []})",
  };
  auto connection = open_claims_store_at(db());
  ASSERT_TRUE(connection);
  const std::string installs = table_sql(db(), "installs");
  for (const char* manifest : manifests) {
    std::vector<std::string> lines;
    quarn_install_state::migrations::run_migrations(*connection, quarn_install_state::schema_sql(), manifest,
                                                    [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(lines.size(), 1u) << manifest;
    EXPECT_THAT(lines[0], ::testing::StartsWith("migrations manifest is invalid JSON, skipping all migrations: "));
    EXPECT_EQ(table_sql(db(), "installs"), installs) << manifest;
  }
  std::vector<std::string> lines;
  quarn_install_state::migrations::run_migrations(*connection, quarn_install_state::schema_sql(),
                                                  R"({"migrations": [], "comment": "ignored"})",
                                                  [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(lines.empty());
  // Unknown keys inside an entry are ignored too.
  quarn_install_state::migrations::run_migrations(
      *connection, quarn_install_state::schema_sql(),
      R"({"migrations": [{"id": "a", "op": "add_column", "tables": ["installs", "nowhere"], "column": "extra",
          "type": "TEXT", "note": 1}]})",
      [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("migration 'a' failed for table nowhere (continuing): "));
  EXPECT_THAT(table_sql(db(), "installs"), HasSubstr(", extra TEXT"));
}

TEST_F(InstallStateDb, ColumnExistsComparesNamesExactly) {
  auto connection = open_install_state_at(db());
  ASSERT_TRUE(connection);
  using quarn_install_state::migrations::column_exists;
  EXPECT_EQ(column_exists(*connection, "downloads", "writer_kind"), true);
  EXPECT_EQ(column_exists(*connection, "downloads", "Writer_Kind"), false);
  EXPECT_EQ(column_exists(*connection, "nowhere", "uid"), false);
  EXPECT_FALSE(column_exists(*connection, "downloads)", "uid"));
}

TEST_F(InstallStateDb, TheLightOpenNeitherMigratesNorWritesTheVersion) {
  std::filesystem::create_directories(db().parent_path());
  ::chmod(db().parent_path().c_str(), 0755);
  ASSERT_TRUE(sqlite_cli(db(), std::string(kOldSchema) + "DELETE FROM schema_meta;").exited_with(0));
  ::chmod(db().c_str(), 0644);
  auto connection = open_claims_store_at(db());
  ASSERT_TRUE(connection);
  EXPECT_THAT(table_sql(db(), "file_claims"), ::testing::Not(HasSubstr("reservations")));
  EXPECT_EQ(sqlite_value(db(), "SELECT count(*) FROM schema_meta"), "0");
  EXPECT_EQ(mode_of(db()), 0644u);
  EXPECT_EQ(mode_of(db().parent_path()), 0755u);
  auto foreign_keys = connection->prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(foreign_keys);
  ASSERT_EQ(foreign_keys->step(), true);
  EXPECT_EQ(foreign_keys->column_int64(0), 0);

  // On a fresh path it creates the folder and every table.
  std::filesystem::remove_all(db().parent_path());
  ASSERT_TRUE(open_claims_store_at(db()));
  EXPECT_THAT(table_sql(db(), "file_claims"), HasSubstr("'reservations'"));
  // A path whose folder cannot be made gives nothing.
  temp.write_file("blocker", "");
  EXPECT_FALSE(open_claims_store_at(temp / "blocker/install-state/install-state.db"));
}

TEST_F(InstallStateDb, TheReadOnlyOpenCreatesNothing) {
  using quarn_installs::install_state::ReadOnlyOpenError;
  auto missing = quarn_install_state::open_read_only_at(db());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ReadOnlyOpenError::Missing);
  EXPECT_FALSE(std::filesystem::exists(db().parent_path()));

  std::filesystem::create_directories(db());  // a folder where the file should be
  auto folder = quarn_install_state::open_read_only_at(db());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), ReadOnlyOpenError::Unreadable);

  std::filesystem::remove(db());
  ASSERT_TRUE(open_install_state_at(db()));
  auto reader = quarn_install_state::open_read_only_at(db());
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->exec("INSERT INTO schema_meta VALUES ('x', 'y')"));
  EXPECT_TRUE(reader->exec("SELECT count(*) FROM downloads"));
}

TEST_F(InstallStateDb, AnOpenWaitsForAnotherProcesssWriteLock) {
  ASSERT_TRUE(open_install_state_at(db()));
  // The other program says when it holds the write lock and keeps it until
  // told to commit, so the open surely starts while the lock is held.
  foundation_testing::HeldProcess other({"sqlite3", "-batch", db().string()});
  ASSERT_TRUE(other.started());
  other.send("BEGIN IMMEDIATE;\nINSERT INTO schema_meta VALUES ('held', 'x');\n.print holding\n");
  ASSERT_TRUE(other.wait_for("holding", std::chrono::seconds(30))) << other.output();
  std::atomic<std::chrono::steady_clock::time_point> released_at{};
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    released_at = std::chrono::steady_clock::now();
    other.send("COMMIT;\n");
  });
  auto connection = open_install_state_at(db());
  const auto finished = std::chrono::steady_clock::now();
  release.join();
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_GE(finished, released_at.load()) << "the open went ahead while the other process held the write lock";
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(sqlite_value(db(), "SELECT value FROM schema_meta WHERE key = 'held'"), "x");
}

TEST_F(InstallStateDb, TwoProcessesOpeningAFreshFileBothSucceed) {
  // The test program re-runs itself as the second process.
  if (const char* child = std::getenv("INSTALL_STATE_OPEN_CHILD")) {
    auto connection = open_install_state_at(child);
    if (!connection) std::fprintf(stderr, "%s\n", connection.error().message.c_str());
    std::fflush(stderr);
    std::_Exit(connection ? 0 : 3);
  }
  std::vector<std::thread> runners;
  std::vector<foundation_testing::ChildResult> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    runners.emplace_back([&, i] {
      results[i] = foundation_testing::run_child(
          {.argv = {foundation_testing::self_executable(),
                    "--gtest_filter=InstallStateDb.TwoProcessesOpeningAFreshFileBothSucceed"},
           .environment = std::vector<std::string>{"INSTALL_STATE_OPEN_CHILD=" + db().string()}});
    });
  }
  for (auto& runner : runners) runner.join();
  for (const auto& result : results) {
    EXPECT_TRUE(result.exited_with(0)) << result.exit_code << " " << result.term_signal << " " << result.err;
  }
  EXPECT_EQ(sqlite_value(db(), "SELECT value FROM schema_meta WHERE key = 'version'"), "1");
}

// Runs the full open as an unprivileged user in a child process and returns
// "<permission_denied>|<message>", or "ok".
std::string open_as_nobody(const std::filesystem::path& db) {
  auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=InstallStateDb.PermissionDenialsAreTold"},
       .environment = std::vector<std::string>{"INSTALL_STATE_NOBODY_DB=" + db.string()}});
  return result.out.substr(result.out.find('@') + 1, result.out.find('#') - result.out.find('@') - 1);
}

TEST_F(InstallStateDb, PermissionDenialsAreTold) {
  if (const char* child = std::getenv("INSTALL_STATE_NOBODY_DB")) {
    auto connection = open_install_state_at(child);
    std::printf("@%s#\n", connection ? "ok"
                                      : ((connection.error().permission_denied ? "1|" : "0|") +
                                         connection.error().message).c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folders to another user";
  ::chmod(temp.path().c_str(), 0755);
  std::filesystem::create_directories(temp / "config");
  ::chmod((temp / "config").c_str(), 0755);

  // The state folder cannot be created in a folder owned by root.
  EXPECT_EQ(open_as_nobody(temp / "config/install-state/install-state.db"),
            "1|cannot create " + (temp / "config/install-state").string() + ": Permission denied");

  // An earlier elevated run left the folder and the file owned by root.
  ASSERT_TRUE(open_install_state_at(temp / "config/install-state/install-state.db"));
  ::chmod((temp / "config/install-state").c_str(), 0755);
  ::chmod((temp / "config/install-state/install-state.db").c_str(), 0644);
  const std::string outcome = open_as_nobody(temp / "config/install-state/install-state.db");
  EXPECT_THAT(outcome, ::testing::StartsWith("1|"));
  EXPECT_EQ(mode_of(temp / "config/install-state"), 0755u);
}

// A configuration folder given as a relative name that starts with "file:"
// is still a folder: the state file lands in it, not in whatever such a name
// would say read as a URI (here a memory database that no other program could
// see). The test program re-runs itself in the temporary folder for that.
TEST_F(InstallStateDb, ARelativeNameThatLooksLikeAUriIsAPlainFile) {
  constexpr std::string_view relative = "file:state/install-state.db?mode=memory";
  if (std::getenv("INSTALL_STATE_URI_CHILD") != nullptr) {
    auto connection = open_install_state_at(std::filesystem::path(relative));
    if (!connection) std::_Exit(2);
    auto reader = quarn_install_state::open_read_only_at(std::filesystem::path(relative));
    const bool read = reader && reader->exec("SELECT value FROM schema_meta");
    std::_Exit(read ? 0 : 3);
  }
  auto result = foundation_testing::run_child(
      {.argv = {foundation_testing::self_executable(),
                "--gtest_filter=InstallStateDb.ARelativeNameThatLooksLikeAUriIsAPlainFile"},
       .environment = std::vector<std::string>{"INSTALL_STATE_URI_CHILD=1"},
       .working_directory = temp.path().string()});
  EXPECT_TRUE(result.exited_with(0)) << result.exit_code << " " << result.err;
  const std::filesystem::path file = temp / relative;
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(sqlite_value(file, "SELECT value FROM schema_meta WHERE key = 'version'"), "1");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(InstallStateHint, NamesTheStateFolder) {
  EXPECT_EQ(quarn_install_state::elevated_run_hint_for(std::filesystem::path("/home/u/.config/q/install-state/install-state.db")),
            "An earlier elevated (sudo) run can leave /home/u/.config/q/install-state owned by root. Restore your own "
            "ownership of it, then restart the Quarn.");
  EXPECT_THAT(quarn_install_state::elevated_run_hint_for(std::nullopt), HasSubstr("leave the install-state directory owned"));
}

}  // namespace

namespace {

class InstallStateUnderConfigDir : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (temp / "xdg").c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
  }
};

TEST_F(InstallStateUnderConfigDir, TheOpensUseTheStateFolderOfTheConfigurationDirectory) {
  const auto path = quarn_installs::install_state::install_state_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "install-state.db");
  EXPECT_EQ(path->parent_path().filename(), "install-state");
  EXPECT_EQ(path->parent_path().parent_path().parent_path(), temp / "xdg");

  auto missing = quarn_installs::install_state::open_read_only();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), quarn_installs::install_state::ReadOnlyOpenError::Missing);
  EXPECT_FALSE(std::filesystem::exists(path->parent_path()));

  ASSERT_TRUE(quarn_installs::open_install_state());
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
  EXPECT_TRUE(quarn_installs::open_claims_store());
  EXPECT_TRUE(quarn_installs::install_state::open_read_only());
  EXPECT_EQ(quarn_installs::install_state::elevated_run_hint(),
            "An earlier elevated (sudo) run can leave " + path->parent_path().string() +
                " owned by root. Restore your own ownership of it, then restart the Quarn.");
}

TEST_F(InstallStateUnderConfigDir, NoConfigurationDirectoryFailsEveryOpen) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto full = quarn_installs::open_install_state();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "neither XDG_CONFIG_HOME nor HOME is set");
  EXPECT_FALSE(full.error().permission_denied);
  EXPECT_FALSE(quarn_installs::open_claims_store());
  EXPECT_EQ(quarn_installs::install_state::open_read_only().error(),
            quarn_installs::install_state::ReadOnlyOpenError::NoConfigDir);
  EXPECT_THAT(quarn_installs::install_state::elevated_run_hint(),
              ::testing::HasSubstr("leave the install-state directory owned by root"));
}

}  // namespace
