#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"
#include "quarn_zeph/learn.hpp"

namespace quarn_zeph::learn {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using Items = std::vector<std::string>;

// Stands in for the Learn parsers: an array of texts.
std::expected<Items, std::string> parse_items(std::string_view text) {
  auto value = quarn_store::parse_json(text);
  if (!value || !value->is_array()) return std::unexpected(std::string("cannot parse the community resources response"));
  Items items;
  for (const auto& element : *value) {
    if (!element.is_string()) return std::unexpected(std::string("cannot parse the community resources response"));
    items.push_back(element.get<std::string>());
  }
  return items;
}

class LearnCache : public quarn_testing::ConfigHomeTest {
 protected:
  fs::path cache_file() const { return config() / "quarn-zeph" / "learn-cache.json"; }
};

TEST_F(LearnCache, AnswerOrCached) {
  struct Case {
    const char* name;
    LearnResponse response;
    bool cached;  // an entry under the key exists
    std::string expected;  // the items joined, or the error
    std::optional<bool> served;  // none: left as the caller set it (false)
    std::string cached_after;
  };
  const Case cases[] = {
      {"fresh answer recorded", R"(["a","b"])", true, "a,b", std::nullopt, R"(["a","b"])"},
      {"fresh answer, no cache", R"(["a"])", false, "a", std::nullopt, R"(["a"])"},
      {"empty answer returned, not recorded", "[]", true, "", std::nullopt, R"(["old"])"},
      {"definitive failure never looks", std::unexpected(LearnFailure::Definitive), true,
       "error: the Learn content request failed", std::nullopt, R"(["old"])"},
      {"transient failure served from the cache", std::unexpected(LearnFailure::Transient), true, "old", true,
       R"(["old"])"},
      {"transient failure, no cache", std::unexpected(LearnFailure::Transient), false,
       "error: the Learn content request failed", false, ""},
      {"unparsable answer served from the cache", R"({"data":1})", true, "old", true, R"(["old"])"},
      {"unparsable answer, no cache", "[1]", false, "error: the Learn content request failed", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config());
    if (c.cached) store_learn_answer("community|en||https://c", R"(["old"])");
    bool served = false;
    const auto result =
        learn_answer_or_cached<Items>(c.response, "community|en||https://c", "community|en||https://c", served,
                                      parse_items);
    std::string got;
    if (result) {
      for (const auto& item : *result) got += (got.empty() ? "" : ",") + item;
    } else {
      got = "error: " + result.error();
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(served, c.served.value_or(false));
    EXPECT_EQ(cached_learn_answer("community|en||https://c").value_or(""), c.cached_after);
  }
}

TEST_F(LearnCache, ACachedAnswerThatNoLongerParsesGivesTheParsersError) {
  store_learn_answer("k", "[1]");
  bool served = false;
  const auto result = learn_answer_or_cached<Items>(std::unexpected(LearnFailure::Transient), "k", "k", served,
                                                    parse_items);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot parse the community resources response");
  EXPECT_TRUE(served);
}

TEST_F(LearnCache, DocumentVersionCapacityAndRecordingRules) {
  store_learn_answer("k", "[\"x\"] x");  // not one JSON value: nothing recorded
  EXPECT_FALSE(fs::exists(cache_file()));

  temp.write_file("vornaquarn/quarn-zeph/learn-cache.json",
                  R"({"version":1,"entries":{"k":{"cachedAtMs":1,"payload":["a"]}},"other":true})");
  EXPECT_EQ(cached_learn_answer("k"), std::nullopt);
  temp.write_file("vornaquarn/quarn-zeph/learn-cache.json",
                  R"({"version":"2","entries":{"k":{"cachedAtMs":1,"payload":["a"]}}})");
  EXPECT_EQ(cached_learn_answer("k"), std::nullopt);
  store_learn_answer("new", " [\"b\"]\n");
  auto document = *quarn_store::parse_json(read_file(cache_file()));
  EXPECT_EQ(document["version"], 2);
  EXPECT_EQ(document["entries"].size(), 1u);

  // Full at 24: the 25th key drops the oldest other entry.
  temp.write_file("vornaquarn/quarn-zeph/learn-cache.json",
                  R"({"version":2,"entries":{"oldest":{"cachedAtMs":1,"payload":[]}}})");
  for (int i = 0; i < 24; ++i) store_learn_answer("k" + std::to_string(i), "[\"v\"]");
  document = *quarn_store::parse_json(read_file(cache_file()));
  EXPECT_EQ(document["entries"].size(), 24u);
  EXPECT_FALSE(document["entries"].contains("oldest"));
  EXPECT_TRUE(document["entries"].contains("k23"));
}

}  // namespace
}  // namespace quarn_zeph::learn
