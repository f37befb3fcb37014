#include "quarn_project_registry/registry.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace qpr = quarn_project_registry;
using foundation_testing::TempDirTest;

namespace {

std::string sqlite_cli(const std::filesystem::path& db, const std::string& sql) {
  auto result = foundation_testing::run_child({.argv = {"sqlite3", db.string(), sql}});
  EXPECT_TRUE(result.exited_with(0)) << result.err;
  return result.out;
}

std::string text_of(const qpr::SqlValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  return "<null>";
}

}  // namespace

class RegistryTest : public TempDirTest {
 protected:
  std::filesystem::path config() const { return temp / "config" / "quarn"; }
  std::filesystem::path db() const { return config() / "quarn.db"; }
};

TEST_F(RegistryTest, FirstWriterOpenCreatesPrivateFolderWalFileAndExactSchema) {
  auto connection = qpr::open_registry(config());
  ASSERT_TRUE(connection) << connection.error().full_text();
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((temp / "config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(sqlite_cli(db(), "PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(sqlite_cli(db(), "SELECT type, name, sql FROM sqlite_master ORDER BY name;"),
            "table|meta|CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)\n"
            "table|projects|CREATE TABLE projects (path TEXT PRIMARY KEY, data TEXT NOT NULL, "
            "updated_at INTEGER NOT NULL)\n"
            "index|sqlite_autoindex_meta_1|\n"
            "index|sqlite_autoindex_projects_1|\n");
  auto timeout = qpr::query(*connection, "PRAGMA busy_timeout");
  ASSERT_TRUE(timeout);
  EXPECT_EQ(text_of((*timeout)[0][0]), "5000");

  // The schema batch is idempotent: a second writer open on the same file works.
  auto again = qpr::open_registry(config());
  ASSERT_TRUE(again) << again.error().full_text();
}

TEST_F(RegistryTest, ReaderOpenNeedsTheFileAndCreatesNothing) {
  auto reader = qpr::open_registry_read_only(config());
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().kind, qpr::RegistryErrorKind::Sqlite);
  EXPECT_FALSE(std::filesystem::exists(config()));

  ASSERT_TRUE(qpr::open_registry(config()));
  auto opened = qpr::open_registry_read_only(config());
  ASSERT_TRUE(opened) << opened.error().full_text();
  auto timeout = qpr::query(*opened, "PRAGMA busy_timeout");
  ASSERT_TRUE(timeout);
  EXPECT_EQ(text_of((*timeout)[0][0]), "5000");
  auto write = qpr::execute(*opened, "INSERT INTO meta (key, value) VALUES ('a', 'b')");
  EXPECT_FALSE(write);
}

TEST_F(RegistryTest, ParametersAreBoundNotPasted) {
  auto connection = qpr::open_registry(config());
  ASSERT_TRUE(connection);
  const std::string hostile = "x'); DROP TABLE projects; --";
  const qpr::SqlValue parameters[] = {hostile, std::string("{}"), std::int64_t{1}};
  ASSERT_TRUE(qpr::execute(*connection, "INSERT INTO projects (path, data, updated_at) VALUES (?1, ?2, ?3)",
                           parameters));
  EXPECT_EQ(sqlite_cli(db(), "SELECT path FROM projects;"), hostile + "\n");

  const qpr::SqlValue too_few[] = {hostile};
  auto mismatch = qpr::execute(*connection, "INSERT INTO projects (path, data, updated_at) VALUES (?1, ?2, ?3)",
                               too_few);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().primary_code, foundation::sqlite::result_code::Range);
}

TEST_F(RegistryTest, LegacyImportInsertsMissingRowsOnceAndSetsTheMarker) {
  auto connection = qpr::open_registry(config());
  ASSERT_TRUE(connection);
  auto done = qpr::legacy_import_done(*connection);
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);

  sqlite_cli(db(), "INSERT INTO projects VALUES ('/p/kept', '{\"title\":\"old\"}', 7);");
  const qpr::LegacyRow rows[] = {{"/p/kept", "{\"title\":\"new\"}"}, {"/p/a", "{\"path\":1}"},
                                 {"/p/b", "{\"path\":2}"}};
  ASSERT_TRUE(qpr::import_legacy_projects(*connection, rows));
  EXPECT_TRUE(*qpr::legacy_import_done(*connection));
  EXPECT_EQ(sqlite_cli(db(), "SELECT value FROM meta WHERE key = 'projects_json_migrated';"), "1\n");
  EXPECT_EQ(sqlite_cli(db(), "SELECT path, data, updated_at = 7 FROM projects WHERE path = '/p/kept';"),
            "/p/kept|{\"title\":\"old\"}|1\n");
  EXPECT_EQ(sqlite_cli(db(), "SELECT count(DISTINCT updated_at), count(*) FROM projects "
                             "WHERE path IN ('/p/a', '/p/b');"),
            "1|2\n");
}

TEST_F(RegistryTest, ReadingRowsSkipsNonObjectsAndFailsOnNonTextValues) {
  auto connection = qpr::open_registry(config());
  ASSERT_TRUE(connection);
  sqlite_cli(db(),
             "INSERT INTO projects VALUES ('/p/1', '{\"title\":\"a\"}', 1);"
             "INSERT INTO projects VALUES ('/p/2', '[1,2]', 1);"
             "INSERT INTO projects VALUES ('/p/3', 'not json', 1);"
             "INSERT INTO projects VALUES ('/p/4', 'null', 1);"
             "INSERT INTO projects VALUES ('/p/5', '{}', 1);");
  auto rows = qpr::read_project_rows(*connection);
  ASSERT_TRUE(rows) << rows.error().full_text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].path, "/p/1");
  EXPECT_EQ((*rows)[0].data, "{\"title\":\"a\"}");
  EXPECT_EQ((*rows)[1].path, "/p/5");

  sqlite_cli(db(), "INSERT INTO projects VALUES (X'2F70', '{}', 1);");
  auto failed = qpr::read_project_rows(*connection);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, qpr::RegistryErrorKind::Sqlite);
}

// The other program holds the write lock: a writer waits within the busy
// time-out and then fails with SQLite's busy error, carried unchanged.
TEST_F(RegistryTest, AWriteLockHeldByAnotherProcessPastTheBusyTimeoutFailsAsLocked) {
  auto connection = qpr::open_registry(config());
  ASSERT_TRUE(connection);
  foundation_testing::HeldProcess other({"sqlite3", db().string()});
  ASSERT_TRUE(other.started());
  other.send("BEGIN IMMEDIATE;\nINSERT INTO meta VALUES ('other', '1');\n.print holding\n");
  ASSERT_TRUE(other.wait_for("holding"));

  // The rule under test is the same at any length of wait; a short one keeps the test quick.
  connection->set_busy_timeout(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  const qpr::SqlValue marker = std::string("mine");
  auto write = qpr::execute(*connection, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, '1')", {&marker, 1});
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  ASSERT_FALSE(write);
  const auto error = qpr::RegistryError::sqlite(write.error());
  EXPECT_EQ(error.text(), "database is locked");
  EXPECT_EQ(write.error().extended_code, foundation::sqlite::result_code::Busy);
  EXPECT_EQ(error.full_text(), "database is locked: database is locked: Error code 5: database is locked");
  EXPECT_EQ(other.finish(), 0);
}

TEST_F(RegistryTest, AWriterWaitsForALockThatIsReleasedWithinTheBusyTimeout) {
  auto connection = qpr::open_registry(config());
  ASSERT_TRUE(connection);
  foundation_testing::HeldProcess other({"sqlite3", db().string()});
  other.send("BEGIN IMMEDIATE;\nINSERT INTO meta VALUES ('other', '1');\n.print holding\n");
  ASSERT_TRUE(other.wait_for("holding"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    other.send("COMMIT;\n");
  });
  const qpr::SqlValue marker = std::string("mine");
  auto write = qpr::execute(*connection, "INSERT INTO meta (key, value) VALUES (?1, '1')", {&marker, 1});
  release.join();
  EXPECT_TRUE(write) << write.error().text();
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(sqlite_cli(db(), "SELECT key FROM meta ORDER BY key;"), "mine\nother\n");
}

// Permission failures are only real for an unprivileged user: the case runs
// in a child of this program under setpriv.
TEST_F(RegistryTest, OpeningUnderAFolderWithoutWritePermissionIsAnIoError) {
  if (const char* dir = std::getenv("QUARN_REGISTRY_CHILD_DIR")) {
    auto opened = qpr::open_registry(std::filesystem::path(dir) / "sub" / "quarn");
    if (opened) {
      std::printf("opened\n");
      return;
    }
    std::printf("%d|%s|%s\n", static_cast<int>(opened.error().kind), opened.error().text().c_str(),
                opened.error().full_text().c_str());
    return;
  }
  std::filesystem::create_directories(temp / "locked");
  ::chmod(temp.path().c_str(), 0755);
  ::chmod((temp / "locked").c_str(), 0555);
  auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=RegistryTest.OpeningUnderAFolderWithoutWritePermissionIsAnIoError"},
       .environment = std::vector<std::string>{"QUARN_REGISTRY_CHILD_DIR=" + (temp / "locked").string()}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  const std::string text = "Permission denied (os error 13)";
  EXPECT_NE(result.out.find("0|" + text + "|" + text + ": " + text + "\n"), std::string::npos) << result.out;
}
