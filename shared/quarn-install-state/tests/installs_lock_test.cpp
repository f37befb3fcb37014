#include "quarn_install_state/installs_lock.hpp"

#include <gtest/gtest.h>

#include "quarn_install_state/database.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_install_state::installs_lock {
namespace {

using install_state_test::sqlite_cli;

class InstallsLockRow : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override { install_state_test::capture_log(); }
  std::filesystem::path db() const { return temp / "install-state/install-state.db"; }
  Connection open() {
    auto connection = open_install_state_at(db());
    EXPECT_TRUE(connection) << connection.error().message;
    return connection ? std::move(*connection) : Connection();
  }
  void run(const std::string& sql) { ASSERT_TRUE(sqlite_cli(db(), sql).exited_with(0)) << sql; }
};

TEST_F(InstallsLockRow, NoRowThenTheWholeRowWithOrWithoutAWriter) {
  const Connection connection = open();
  auto none = read_install_row(connection);
  ASSERT_TRUE(none) << none.error().detail;
  EXPECT_FALSE(*none);
  EXPECT_FALSE(*slot_holder_row(connection));

  run("INSERT INTO installs VALUES (1, 'u1', '6000.0.1f1', '[\"ios\"]', 'queued', 77, 10, 20, NULL)");
  auto row = read_install_row(connection);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->uid, "u1");
  EXPECT_EQ((*row)->version, "6000.0.1f1");
  EXPECT_EQ((*row)->modules_json, "[\"ios\"]");
  EXPECT_EQ((*row)->phase, "queued");
  EXPECT_EQ((*row)->pid, 77);
  EXPECT_EQ((*row)->started_at, 10);
  EXPECT_EQ((*row)->updated_at, 20);
  EXPECT_FALSE((*row)->writer_kind);
  auto holder = slot_holder_row(connection);
  ASSERT_TRUE(holder && *holder);
  EXPECT_EQ((*holder)->version, "6000.0.1f1");
  EXPECT_EQ((*holder)->pid, 77);
  EXPECT_EQ((*holder)->updated_at, 20);

  run("UPDATE installs SET writer_kind = 'cli'");
  EXPECT_EQ((*read_install_row(connection))->writer_kind, "cli");
}

TEST_F(InstallsLockRow, AValueOfAnotherTypeIsAnErrorNotAZero) {
  const Connection connection = open();
  run("INSERT INTO installs VALUES (1, 'u1', '1.0', '[]', 'installing', 'abc', 10, 20, 'cli')");
  EXPECT_FALSE(read_install_row(connection));
  auto holder = slot_holder_row(connection);
  ASSERT_FALSE(holder);
  EXPECT_EQ(holder.error().kind, foundation::sqlite::ErrorKind::Mismatch);
  EXPECT_EQ(holder.error().detail, "installs column pid holds a value of another type");
}

TEST_F(InstallsLockRow, ATableWithoutTheWriterColumnFailsTheWholeRowRead) {
  std::filesystem::create_directories(db().parent_path());
  run("CREATE TABLE installs (rowid INTEGER PRIMARY KEY, uid TEXT, version TEXT, modules_json TEXT, phase TEXT, "
      "pid INTEGER, started_at INTEGER, updated_at INTEGER); INSERT INTO installs VALUES (1,'u','1','[]','installing',"
      "5,1,2)");
  auto opened = Connection::open(db());
  ASSERT_TRUE(opened);
  const Connection connection = std::move(*opened);
  auto row = read_install_row(connection);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().detail, "no such column: writer_kind");
  auto holder = slot_holder_row(connection);
  ASSERT_TRUE(holder && *holder);
  EXPECT_EQ((*holder)->pid, 5);
}

}  // namespace
}  // namespace quarn_install_state::installs_lock
