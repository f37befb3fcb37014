#include <gtest/gtest.h>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_zeph/downloadable_editors.hpp"

namespace quarn_zeph::downloadable_editors {
namespace {

using DownloadableEditorsCache = quarn_testing::ConfigHomeTest;

TEST_F(DownloadableEditorsCache, KeepsTheFourNewestAnswersOfVersionFour) {
  // Keys sort in the order they are written, so a tie of times drops k0 too.
  for (int i = 0; i < 5; ++i) store_downloadable_editors_answer("k" + std::to_string(i), R"({"editors":[1]})");
  store_downloadable_editors_answer("bad", "{");
  const auto document = *quarn_store::parse_json(
      foundation_testing::read_file(config() / "quarn-zeph" / "downloadable-editors-cache.json"));
  EXPECT_EQ(document["version"], 4);
  EXPECT_EQ(document["entries"].size(), 4u);
  EXPECT_FALSE(document["entries"].contains("bad"));
  EXPECT_EQ(quarn_store::to_json_text(document["entries"]["k4"]["payload"]), R"({"editors":[1]})");
}

}  // namespace
}  // namespace quarn_zeph::downloadable_editors
