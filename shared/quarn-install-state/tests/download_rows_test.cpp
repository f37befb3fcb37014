#include "quarn_install_state/download_rows.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quarn_install_state::downloads {
namespace {

DownloadRow row(std::string uid, std::string state) {
  DownloadRow made;
  made.uid = std::move(uid);
  made.version = "6000.0.23f1";
  made.state = std::move(state);
  return made;
}

TEST(DownloadRowViews, RecentRowsHideFinishedRowsAfterTenMinutes) {
  const std::int64_t now = 1'700'000'000'000;
  struct Case {
    const char* state;
    std::int64_t age_ms;
    bool listed;
  };
  const Case cases[] = {
      {"complete", 600'000, false}, {"complete", 599'999, true},    {"failed", 600'001, false},
      {"cancelled", 700'000, false}, {"downloading", 86'400'000, true}, {"queued", 86'400'000, true},
      {"paused", 86'400'000, true},  {"complete", -5'000, true},
  };
  for (const Case& c : cases) {
    const auto listed = recent_rows({{row("u", c.state), now - c.age_ms}}, now);
    EXPECT_EQ(listed.size(), c.listed ? 1u : 0u) << c.state << " " << c.age_ms;
  }
  const auto kept = recent_rows({{row("a", "complete"), now}, {row("b", "complete"), 0}, {row("c", "queued"), 0}}, now);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].uid, "a");
  EXPECT_EQ(kept[1].uid, "c");
  EXPECT_TRUE(recent_rows({}, now).empty());
  EXPECT_EQ(recent_rows({{row("x", "failed"), std::numeric_limits<std::int64_t>::min()}},
                        std::numeric_limits<std::int64_t>::max())
                .size(),
            0u);
}

TEST(DownloadRowViews, PeerRowsLeaveOutThisProcesssOwn) {
  const std::vector<DownloadRow> rows = {row("quarn-native-4242-x", "downloading"),
                                         row("quarn-native-42421-x", "queued"), row("quarn-native-4243-x", "failed"),
                                         row("cli-99-a", "complete"), row("quarn-native-4242", "queued")};
  const auto peers = peer_row_states(rows, "quarn-native-4242-");
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"quarn-native-42421-x", "queued"},
      {"quarn-native-4243-x", "failed"},
      {"cli-99-a", "complete"},
      {"quarn-native-4242", "queued"},
  };
  EXPECT_EQ(peers, expected);
  EXPECT_TRUE(peer_row_states({}, "quarn-native-1-").empty());
}

}  // namespace
}  // namespace quarn_install_state::downloads
