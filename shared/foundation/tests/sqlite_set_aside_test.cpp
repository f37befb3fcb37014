#include "foundation/sqlite_set_aside.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace foundation::sqlite {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SqliteSetAside : public foundation_testing::TempDirTest {
 protected:
  fs::path db() const { return temp / "shared.db"; }
  fs::path aside() const { return temp / "shared.db.corrupt-1"; }

  std::string shell(const std::string& sql, const fs::path& file) const {
    auto result = foundation_testing::run_child({.argv = {"sqlite3", file.string()}, .stdin_data = sql});
    EXPECT_TRUE(result.exited_with(0)) << result.err;
    return result.out;
  }
  std::string shell(const std::string& sql) const { return shell(sql, db()); }

  FileIdentity identity() const {
    auto connection = Connection::open(db());
    EXPECT_TRUE(connection);
    auto identity = connection ? connection->file_identity() : std::nullopt;
    EXPECT_TRUE(identity);
    return identity.value_or(FileIdentity{});
  }
};

// Another program that has the file open keeps it where it is: the move
// waits for it, and gives up when it stays, leaving every file in place.
TEST_F(SqliteSetAside, AFileOpenInAnotherProgramIsMovedOnlyOnceItLetsGo) {
  shell("PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  const FileIdentity damaged = identity();
  foundation_testing::HeldProcess other({"sqlite3", db().string()});
  ASSERT_TRUE(other.started());
  other.send("PRAGMA wal_autocheckpoint = 0;\nINSERT INTO t VALUES (2);\n.print holding\n");
  ASSERT_TRUE(other.wait_for("holding"));

  auto refused = set_aside_damaged_file(db(), damaged, aside(), 200ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SetAsideErrorKind::InUse);
  EXPECT_EQ(refused.error().message, "corrupt " + db().string() + " is still open in another program");
  EXPECT_TRUE(fs::exists(db()));
  EXPECT_FALSE(fs::exists(aside()));

  // Let go while the move waits: it goes ahead, with the journal files.
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    other.send(".shell touch " + (temp / "released").string() + "\n.quit\n");
  });
  auto moved = set_aside_damaged_file(db(), damaged, aside(), 10s);
  release.join();
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, SetAside::Moved);
  EXPECT_TRUE(fs::exists(temp / "released")) << "moved while the other program still had it open";
  EXPECT_FALSE(fs::exists(db()));
  EXPECT_EQ(shell("SELECT group_concat(x) FROM t;", aside()), "1,2\n");
  EXPECT_EQ(other.finish(), 0);
}

// Two openers judged the same file damaged: the second finds a fresh file in
// its place and leaves it alone.
TEST_F(SqliteSetAside, AFileAlreadyReplacedIsLeftAlone) {
  shell("PRAGMA journal_mode = WAL; CREATE TABLE t (x);");
  const FileIdentity damaged = identity();
  ASSERT_EQ(set_aside_damaged_file(db(), damaged, aside(), 1s), SetAside::Moved);
  shell("PRAGMA journal_mode = WAL; CREATE TABLE fresh (x);");
  EXPECT_EQ(set_aside_damaged_file(db(), damaged, temp / "shared.db.corrupt-2", 1s), SetAside::AlreadyReplaced);
  EXPECT_EQ(shell("SELECT name FROM sqlite_master;"), "fresh\n");
  EXPECT_FALSE(fs::exists(temp / "shared.db.corrupt-2"));

  fs::remove(db());
  EXPECT_EQ(set_aside_damaged_file(db(), damaged, temp / "shared.db.corrupt-3", 1s), SetAside::AlreadyReplaced);
}

// A file that is not a database at all can be moved too: the lock does not
// need SQLite to read it.
TEST_F(SqliteSetAside, AFileThatIsNotADatabaseIsMoved) {
  temp.write_file("shared.db", std::string(4096, 'x'));
  auto connection = Connection::open(db());
  ASSERT_TRUE(connection);
  ASSERT_FALSE(connection->exec("PRAGMA journal_mode = WAL"));
  const auto damaged = connection->file_identity();
  ASSERT_TRUE(damaged);
  *connection = Connection();
  ASSERT_EQ(set_aside_damaged_file(db(), *damaged, aside(), 1s), SetAside::Moved);
  EXPECT_EQ(fs::file_size(aside()), 4096u);
}

// A connection tells when the path it was opened by names another file.
TEST_F(SqliteSetAside, AConnectionTellsWhenItsFileWasReplaced) {
  shell("PRAGMA journal_mode = WAL; CREATE TABLE t (x);");
  auto old = Connection::open(db());
  ASSERT_TRUE(old);
  ASSERT_TRUE(old->exec("SELECT * FROM t"));
  EXPECT_EQ(old->file_identity(), identity());
  fs::rename(db(), aside());
  EXPECT_FALSE(old->file_identity());
  shell("CREATE TABLE fresh (x);");
  EXPECT_FALSE(old->file_identity());
  fs::rename(aside(), db());
  EXPECT_TRUE(old->file_identity());
}

}  // namespace
}  // namespace foundation::sqlite
