#include "foundation/sqlite.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace foundation::sqlite {
namespace {

using namespace std::chrono_literals;

class SqliteLayer : public foundation_testing::TempDirTest {
 protected:
  std::filesystem::path db() const { return temp / "test.db"; }

  // The other program: the sqlite3 shell on the same file.
  std::string shell(const std::string& sql) const {
    auto result = foundation_testing::run_child({.argv = {"sqlite3", db().string()}, .stdin_data = sql});
    EXPECT_TRUE(result.exited_with(0)) << result.err;
    return result.out;
  }

  Connection open(const OpenOptions& options = {}) const {
    auto connection = Connection::open(db(), options);
    EXPECT_TRUE(connection) << connection.error().detail;
    return connection ? std::move(*connection) : Connection();
  }
};

// Another process holds the write lock: a write waits for the whole busy
// time-out and then fails as Busy with SQLite's own message.
TEST_F(SqliteLayer, AWriteWaitsForAnotherProcessesLockUntilTheBusyTimeOutAndFailsAsBusy) {
  shell("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER);");
  Connection connection = open({.busy_timeout = 300ms});
  foundation_testing::HeldProcess other({"sqlite3", db().string()});
  ASSERT_TRUE(other.started());
  other.send("BEGIN IMMEDIATE;\nINSERT INTO t VALUES (1);\n.print holding\n");
  ASSERT_TRUE(other.wait_for("holding"));

  const auto started = std::chrono::steady_clock::now();
  auto written = connection.exec("INSERT INTO t VALUES (2)");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::Busy);
  EXPECT_EQ(written.error().code, result_code::Busy);
  EXPECT_EQ(written.error().detail, "database is locked");
  EXPECT_EQ(other.finish(), 0);
}

// A lock released while the write waits lets the write through: the default
// time-out is long enough for another program's short transaction.
TEST_F(SqliteLayer, AWriteGoesThroughOnceAnotherProcessReleasesItsLockWithinTheTimeOut) {
  shell("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER);");
  Connection connection = open();
  foundation_testing::HeldProcess other({"sqlite3", db().string()});
  ASSERT_TRUE(other.started());
  other.send("BEGIN IMMEDIATE;\nINSERT INTO t VALUES (1);\n.print holding\n");
  ASSERT_TRUE(other.wait_for("holding"));
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    other.send("COMMIT;\n");
  });
  auto written = connection.exec("INSERT INTO t VALUES (2)");
  release.join();
  EXPECT_TRUE(written) << written.error().detail;
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(shell("SELECT group_concat(x) FROM t;"), "1,2\n");
}

// A guard dropped without a commit rolls back, whether the scope ends early
// after a failed statement or normally, and frees the write lock for the
// other program; a committed guard keeps its rows.
TEST_F(SqliteLayer, ATransactionGuardRollsBackUnlessCommitted) {
  shell("CREATE TABLE t (x INTEGER PRIMARY KEY);");
  Connection connection = open({.busy_timeout = 0ms});
  const auto write_then_fail = [&]() -> Result<void> {
    auto transaction = Transaction::begin_immediate(connection);
    if (!transaction) return std::unexpected(transaction.error());
    if (auto r = connection.exec("INSERT INTO t VALUES (1)"); !r) return r;
    if (auto r = connection.exec("INSERT INTO t VALUES (1)"); !r) return r;  // the key again
    return transaction->commit();
  };
  auto failed = write_then_fail();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Constraint);
  EXPECT_EQ(failed.error().extended_code, result_code::ConstraintPrimaryKey);
  EXPECT_FALSE(connection.in_transaction());
  {
    auto transaction = Transaction::begin_immediate(connection);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(connection.exec("INSERT INTO t VALUES (2)"));
    EXPECT_TRUE(connection.in_transaction());
  }
  EXPECT_EQ(shell("BEGIN IMMEDIATE; INSERT INTO t VALUES (3); COMMIT; SELECT count(*) FROM t;"), "1\n");
  {
    auto transaction = Transaction::begin_immediate(connection);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(connection.exec("INSERT INTO t VALUES (4)"));
    EXPECT_TRUE(transaction->commit());
  }
  EXPECT_EQ(shell("SELECT group_concat(x) FROM t;"), "3,4\n");
}

// A COMMIT refused because another process reads what this one wrote (in
// rollback-journal mode the writer needs the readers gone) leaves nothing
// open: the guard rolls back, so no later statement commits the rows.
TEST_F(SqliteLayer, AFailedCommitRollsBack) {
  shell("PRAGMA journal_mode = DELETE; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (0);");
  Connection connection = open({.busy_timeout = 0ms});
  foundation_testing::HeldProcess reader({"sqlite3", db().string()});
  ASSERT_TRUE(reader.started());
  reader.send("BEGIN;\nSELECT count(*) FROM t;\n.print reading\n");
  ASSERT_TRUE(reader.wait_for("reading"));
  auto transaction = Transaction::begin_immediate(connection);
  ASSERT_TRUE(transaction) << transaction.error().detail;
  ASSERT_TRUE(connection.exec("INSERT INTO t VALUES (1)"));
  auto committed = transaction->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind, ErrorKind::Busy);
  EXPECT_FALSE(connection.in_transaction());
  reader.send("COMMIT;\n");
  EXPECT_EQ(reader.finish(), 0);
  EXPECT_EQ(shell("SELECT count(*) FROM t;"), "1\n");
}

// Values written by the other program read back with their own types; NULL
// reads as 0 or "" and as nothing through the optional readers.
TEST_F(SqliteLayer, ColumnsReadTheirTypedValues) {
  shell("CREATE TABLE t (i, r, s, b, n);"
        "INSERT INTO t VALUES (9007199254740993, 2.5, 'caf\xc3\xa9 ok', x'00ff', NULL);");
  Connection connection = open();
  auto row = connection.prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(row);
  ASSERT_EQ(row->step(), true);
  ASSERT_EQ(row->column_count(), 5);
  const ColumnType types[] = {ColumnType::Integer, ColumnType::Float, ColumnType::Text, ColumnType::Blob,
                              ColumnType::Null};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(row->column_type(i), types[i]) << i;
  EXPECT_EQ(row->column_name(2), "s");
  EXPECT_EQ(row->column_int64(0), 9007199254740993);
  EXPECT_EQ(row->column_double(1), 2.5);
  EXPECT_EQ(row->column_text(2), "caf\xc3\xa9 ok");
  EXPECT_EQ(row->column_text(3), std::string("\0\xff", 2));
  EXPECT_EQ(row->column_int64(4), 0);
  EXPECT_EQ(row->column_text(4), "");
  EXPECT_EQ(row->column_optional_int64(4), std::nullopt);
  EXPECT_EQ(row->column_optional_text(4), std::nullopt);
  EXPECT_EQ(row->column_optional_text(2), "caf\xc3\xa9 ok");
  EXPECT_EQ(row->step(), false);
}

// Binds keep their types, an absent optional binds NULL, and a bind that
// fails is reported by the step that follows it.
TEST_F(SqliteLayer, BindsKeepTheirTypesAndAFailedBindFailsTheStep) {
  Connection connection = open();
  auto types = connection.prepare("SELECT typeof(?1), typeof(?2), typeof(?3), typeof(?4), ?3");
  ASSERT_TRUE(types);
  EXPECT_EQ(types->parameter_count(), 4);
  types->bind_int64(1, 7).bind_double(2, 0.5).bind_text(3, std::string_view("a\0b", 3)).bind_optional_text(4, {});
  ASSERT_EQ(types->step(), true);
  EXPECT_EQ(types->column_text(0) + types->column_text(1) + types->column_text(2) + types->column_text(3),
            "integerrealtextnull");
  EXPECT_EQ(types->column_text(4), std::string("a\0b", 3));

  auto out_of_range = connection.prepare("SELECT ?1");
  ASSERT_TRUE(out_of_range);
  auto stepped = out_of_range->bind_text(2, "x").bind_int64(1, 1).step();
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error().kind, ErrorKind::Range);

  auto nothing = connection.prepare("  -- only a comment");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->step(), false);
}

// Each failure carries its kind, SQLite's code and SQLite's message.
TEST_F(SqliteLayer, FailuresCarryTheirKind) {
  struct Case {
    const char* name;
    std::function<Result<void>()> attempt;
    ErrorKind kind;
    int code;
  };
  const auto not_a_database = temp.write_file("notes.db", std::string(4096, 'x'));
  const Case cases[] = {
      {"a file that is not a database",
       [&]() -> Result<void> {
         auto connection = Connection::open(not_a_database);
         if (!connection) return std::unexpected(connection.error());
         return connection->exec("SELECT count(*) FROM sqlite_master");
       },
       ErrorKind::NotADatabase, result_code::NotADatabase},
      {"a folder that does not exist",
       [&]() -> Result<void> {
         auto connection = Connection::open(temp / "missing" / "x.db");
         if (!connection) return std::unexpected(connection.error());
         return {};
       },
       ErrorKind::CantOpen, result_code::CantOpen},
      {"a read-only open of a missing file",
       [&]() -> Result<void> {
         auto connection = Connection::open(temp / "absent.db", {.mode = OpenMode::ReadOnly});
         if (!connection) return std::unexpected(connection.error());
         return {};
       },
       ErrorKind::CantOpen, result_code::CantOpen},
      {"a write through a read-only connection",
       [&]() -> Result<void> {
         shell("CREATE TABLE IF NOT EXISTS t (x);");
         auto connection = Connection::open(db(), {.mode = OpenMode::ReadOnly});
         if (!connection) return std::unexpected(connection.error());
         return connection->exec("INSERT INTO t VALUES (1)");
       },
       ErrorKind::ReadOnly, result_code::ReadOnly},
      {"a statement that does not parse",
       [&]() -> Result<void> {
         auto connection = Connection::open(db());
         if (!connection) return std::unexpected(connection.error());
         auto statement = connection->prepare("SELEKT 1");
         if (!statement) return std::unexpected(statement.error());
         return {};
       },
       ErrorKind::Other, result_code::Error},
  };
  for (const Case& c : cases) {
    auto result = c.attempt();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name;
    EXPECT_EQ(result.error().code, result.error().extended_code & 0xff) << c.name;
    EXPECT_FALSE(result.error().detail.empty()) << c.name;
  }
  auto connection = Connection::open(not_a_database);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->exec("SELECT 1 FROM sqlite_master").error().detail, "file is not a database");
  EXPECT_EQ(description(result_code::Busy), "database is locked");
}

// A relative name that starts with "file:" is a file in that folder, never
// a URI (whose query could make it a private memory database). The test
// program runs itself again in the temporary folder for that.
TEST_F(SqliteLayer, ARelativeNameThatLooksLikeAUriIsAPlainFile) {
  constexpr std::string_view relative = "file:x.db?mode=memory";
  if (std::getenv("SQLITE_LAYER_URI_CHILD") != nullptr) {
    auto connection = Connection::open(std::filesystem::path(relative));
    std::_Exit(connection && connection->exec("CREATE TABLE t (x)") ? 0 : 2);
  }
  auto result = foundation_testing::run_child(
      {.argv = {foundation_testing::self_executable(), "--gtest_filter=SqliteLayer.ARelativeNameThatLooksLikeAUriIsAPlainFile"},
       .environment = std::vector<std::string>{"SQLITE_LAYER_URI_CHILD=1"},
       .working_directory = temp.path().string()});
  EXPECT_TRUE(result.exited_with(0)) << result.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(temp / relative));
}

}  // namespace
}  // namespace foundation::sqlite
