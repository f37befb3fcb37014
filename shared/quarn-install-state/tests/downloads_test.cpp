#include "quarn_install_state/downloads.hpp"

#include <gtest/gtest.h>

#include "quarn_install_state/database.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace {

using install_state_test::sqlite_cli;
using install_state_test::sqlite_value;
using quarn_install_state::downloads::Complete;
using quarn_install_state::downloads::Failed;
using quarn_install_state::downloads::finish_row;

class FinishRow : public foundation_testing::TempDirTest {
 protected:
  std::filesystem::path db() const { return temp / "state/install-state.db"; }
};

TEST_F(FinishRow, OnlyTheOwnersLiveRowChanges) {
  auto connection = quarn_install_state::open_install_state_at(db());
  ASSERT_TRUE(connection) << connection.error().message;
  ASSERT_TRUE(sqlite_cli(db(), "INSERT INTO downloads(uid, version, state, pid, started_at, updated_at) VALUES "
                               "('a', '1.0.0f1', 'downloading', 42, 1, 1), ('b', '1.0.0f1', 'downloading', 42, 1, 1), "
                               "('swept', '1.0.0f1', 'failed', NULL, 1, 1)")
                  .exited_with(0));

  EXPECT_EQ(finish_row(*connection, "a", 42, Complete{.bytes_done = 99}, 500), true);
  EXPECT_EQ(sqlite_value(db(), "SELECT state, bytes_done, pid IS NULL, updated_at FROM downloads WHERE uid = 'a'"),
            "complete|99|1|500");

  EXPECT_EQ(finish_row(*connection, "b", 7, Failed{"DOWNLOAD_FAILED", "boom"}, 600), false);
  EXPECT_EQ(finish_row(*connection, "b", 42, Failed{"DOWNLOAD_FAILED", "boom"}, 600), true);
  EXPECT_EQ(sqlite_value(db(), "SELECT state, error_code, error_msg, pid IS NULL FROM downloads WHERE uid = 'b'"),
            "failed|DOWNLOAD_FAILED|boom|1");

  // A row another process already swept has no owner any more.
  EXPECT_EQ(finish_row(*connection, "swept", 42, Complete{.bytes_done = 1}, 700), false);
  EXPECT_EQ(sqlite_value(db(), "SELECT state FROM downloads WHERE uid = 'swept'"), "failed");
}

}  // namespace
