#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "quarn_install_state/database.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using install_state_test::sqlite_value;
using quarn_install_state::open_install_state_at;
using ::testing::HasSubstr;

class DamagedInstallState : public foundation_testing::TempDirTest {
 public:
  void SetUp() override { install_state_test::capture_log(); }
  fs::path db() const { return temp / "config/install-state/install-state.db"; }

  std::vector<fs::path> set_asides() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(db().parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("install-state.db.corrupt-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
        found.push_back(entry.path());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Bytes that are no database at all.
  void write_noise() const {
    fs::create_directories(db().parent_path());
    std::ofstream(db(), std::ios::binary | std::ios::trunc) << std::string(8192, '#');
  }

  // A database whose first page is sound but whose tables' pages are not.
  void write_damaged_pages() const {
    { ASSERT_TRUE(open_install_state_at(db())); }
    ASSERT_EQ(sqlite_value(db(), "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE;"), "0|0|0\ndelete");
    const auto size = fs::file_size(db());
    ASSERT_GT(size, 8192u);
    std::fstream file(db(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(4096);
    file << std::string(size - 4096, '\x5a');
  }
};

// The file that made every install fail is set aside, with a line in the
// log, and a fresh one takes its place in the same open.
TEST_F(DamagedInstallState, ADamagedFileIsSetAsideWithALogLineAndStartedAfresh) {
  struct Case {
    const char* name;
    void (DamagedInstallState::*damage)() const;
    const char* detail;
  };
  for (const Case& c : {Case{"not a database", &DamagedInstallState::write_noise, "file is not a database"},
                        Case{"damaged pages", &DamagedInstallState::write_damaged_pages, "malformed"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp / "config");
    (this->*c.damage)();
    const auto damaged_size = fs::file_size(db());

    auto connection = open_install_state_at(db());
    ASSERT_TRUE(connection) << connection.error().message;
    EXPECT_TRUE(connection->exec("INSERT INTO downloads(uid, version, state, started_at, updated_at) "
                                 "VALUES ('u', '6000.0.1f1', 'queued', 1, 1)"));
    EXPECT_EQ(sqlite_value(db(), "SELECT value FROM schema_meta WHERE key = 'version'"), "1");
    EXPECT_EQ(sqlite_value(db(), "SELECT uid FROM downloads"), "u");

    const auto aside = set_asides();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::file_size(aside[0]), damaged_size) << "the damaged file is kept as it was";
    const auto lines = install_state_test::log_lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) {
      return line.starts_with("install state: set aside the damaged " + db().string() + " as " + aside[0].string() +
                              " (") &&
             line.find(c.detail) != std::string::npos;
    })) << ::testing::PrintToString(lines);
  }
}

// A file that breaks again soon after is not set aside once more: the open
// fails with what to do, until the last set-aside is old enough.
TEST_F(DamagedInstallState, AFileDamagedAgainSoonAfterIsLeftInPlaceWithWhatToDo) {
  write_noise();
  ASSERT_TRUE(open_install_state_at(db()));
  write_noise();
  auto refused = open_install_state_at(db());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            db().string() + " is damaged (file is not a database) and was already set aside less than 10 minutes "
                            "ago; close every Vorna program, move " +
                db().string() + " out of the way and try again");
  EXPECT_EQ(set_asides().size(), 1u);
  EXPECT_EQ(fs::file_size(db()), 8192u);

  fs::rename(set_asides()[0], db().string() + ".corrupt-1000");
  auto connection = open_install_state_at(db());
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ(set_asides().size(), 2u);
}

// Several programs meet the damaged file at once: one sets it aside, and
// all of them open the one fresh file.
TEST_F(DamagedInstallState, OpenersMeetingADamagedFileTogetherSetItAsideOnce) {
  write_noise();
  std::vector<std::thread> runners;
  std::vector<foundation_testing::ChildResult> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    runners.emplace_back([&, i] {
      results[i] = foundation_testing::run_child(
          {.argv = {foundation_testing::self_executable(), "--gtest_filter=DamagedInstallStateChild.Opens"},
           .environment = std::vector<std::string>{"INSTALL_STATE_DAMAGED_CHILD=" + db().string()}});
    });
  }
  for (auto& runner : runners) runner.join();
  for (const auto& result : results) EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_EQ(set_asides().size(), 1u);
  EXPECT_EQ(sqlite_value(db(), "SELECT count(*) FROM schema_meta"), "1");
}

TEST(DamagedInstallStateChild, Opens) {
  const char* db = std::getenv("INSTALL_STATE_DAMAGED_CHILD");
  if (db == nullptr) GTEST_SKIP() << "runs as one of the other processes of a damaged-file case";
  auto connection = open_install_state_at(db);
  if (!connection) std::printf("%s\n", connection.error().message.c_str());
  std::fflush(stdout);
  std::_Exit(connection ? 0 : 3);
}

}  // namespace
