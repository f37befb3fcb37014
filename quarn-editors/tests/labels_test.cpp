#include "quarn_editors/labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log.hpp"
#include "quarn_editors/seam.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

using quarn_store::Json;
using Clock = LabelClock;

Json json(std::string_view text) { return *quarn_store::parse_json(text); }

struct Catalog {
  bool online = true;
  bool fails = false;
  std::vector<std::vector<std::string>> asked;
  std::vector<std::string> log;
};
Catalog& catalog() {
  static Catalog state;
  return state;
}

class Labels : public ::testing::Test {
 protected:
  void SetUp() override {
    seam::install({
        .online_sampler = [] { return catalog().online; },
        .is_safe_version = [](std::string_view version) { return version.find(' ') == std::string_view::npos; },
        .release_labels = [](const std::vector<std::string>& versions)
            -> std::expected<std::vector<std::pair<std::string, quarn_store::JsonBox>>, std::string> {
          catalog().asked.push_back(versions);
          if (catalog().fails) return std::unexpected(std::string("catalog unreachable"));
          std::vector<std::pair<std::string, quarn_store::JsonBox>> answer;
          for (const auto& version : versions) {
            answer.emplace_back(version, json(R"({"labelText":"old","color":"WARNING","id":"k1"})"));
            answer.emplace_back(version, json(R"({"labelText":"new","color":"WARNING","id":"k1"})"));
          }
          answer.emplace_back("9999.0.0f1", json(R"({"labelText":"unasked"})"));
          return answer;
        },
    });
    foundation::log::set_sink([](const foundation::log::Record& record) {
      catalog().log.emplace_back(record.message);
    });
    foundation::log::set_max_level(foundation::log::Level::Info);
  }
};

TEST(EditorLabelRecord, Reading) {
  struct Case {
    const char* value;
    std::optional<EditorLabel> label;
  };
  const Case cases[] = {
      {"{}", EditorLabel{}},
      {R"({"color":null,"icon":"INFO","extra":[1]})", EditorLabel{{}, {}, "", {}, "INFO"}},
      {R"({"description":null})", std::nullopt},
      {R"({"id":7})", std::nullopt},
      {R"(["i","t","d","c","n"])", EditorLabel{"i", "t", "d", "c", "n"}},
      {R"(["i",null])", EditorLabel{"i", {}, "", {}, {}}},
      {R"(["i","t","d","c","n","x"])", std::nullopt},
      {"1", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = read_editor_label(json(c.value));
    EXPECT_EQ(read ? std::optional<EditorLabel>(*read) : std::nullopt, c.label) << c.value;
  }
  EXPECT_NE(read_editor_label(json("1")).error().find("struct EditorLabel"), std::string::npos);
}

TEST_F(Labels, TheAnswerBecomesAMapOfTheAskedVersions) {
  const std::vector<std::pair<std::string, quarn_store::JsonBox>> answer = {
      {"6000.0.23f1", json(R"({"labelText":"a"})")},
      {"2022.3.1f1", json("1")},
      {"9.9.9f1", json(R"({"labelText":"unasked"})")},
      {"6000.0.23f1", json(R"({"labelText":"b"})")},
  };
  const LabelMap labels = labels_from_answer(answer, {"2022.3.1f1", "6000.0.23f1"});
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels.at("6000.0.23f1").labelText, "b");
  const auto [safe, unsafe] = partition_safe_versions({"6000.0.23f1", "bad version", "2022.3.1f1"});
  EXPECT_EQ(safe, (std::vector<std::string>{"6000.0.23f1", "2022.3.1f1"}));
  EXPECT_EQ(unsafe, (std::vector<std::string>{"bad version"}));
}

TEST_F(Labels, OneLookupAtATimeAndARetryAfterAnUnsettledAnswer) {
  const auto t0 = Clock::now();
  // Offline: nothing settled, a retry a minute later.
  catalog().online = false;
  const std::vector<std::string> three = {"6000.0.23f1", "2022.3.1f1", "2021.3.5f1"};
  ASSERT_EQ(claim_label_lookup(three, t0), three);
  EXPECT_EQ(claim_label_lookup(three, t0), std::nullopt) << "one lookup in flight";
  const EditorLabelLookup offline = editor_labels(three);
  EXPECT_TRUE(offline.settled_versions.empty());
  EXPECT_EQ(catalog().log, std::vector<std::string>{"editor labels: offline, skipping the lookup for 3 version(s)"});
  store_labels(three, offline, t0);
  EXPECT_EQ(claim_label_lookup(three, t0 + std::chrono::seconds(59)), std::nullopt);

  // Online after the minute; the unsafe version settles while the catalog
  // fails, the safe ones wait for another minute.
  catalog().online = true;
  catalog().fails = true;
  const std::vector<std::string> mixed = {"6000.0.23f1", "bad version"};
  const auto t1 = t0 + std::chrono::seconds(61);
  ASSERT_EQ(claim_label_lookup(mixed, t1), mixed);
  const EditorLabelLookup failed = editor_labels(mixed);
  EXPECT_EQ(failed.settled_versions, std::vector<std::string>{"bad version"});
  store_labels(mixed, failed, t1);
  EXPECT_EQ(claim_label_lookup(mixed, t1 + std::chrono::seconds(30)), std::nullopt);

  catalog().fails = false;
  const auto t2 = t1 + std::chrono::seconds(61);
  ASSERT_EQ(claim_label_lookup(mixed, t2), std::vector<std::string>{"6000.0.23f1"});
  const EditorLabelLookup answered = editor_labels({"6000.0.23f1", "6000.0.23f1"});
  EXPECT_EQ(catalog().asked.back(), std::vector<std::string>{"6000.0.23f1"}) << "sorted, once";
  store_labels({"6000.0.23f1"}, answered, t2);
  EXPECT_EQ(labels_snapshot().at("6000.0.23f1").labelText, "new");
  EXPECT_EQ(claim_label_lookup(mixed, t2), std::nullopt) << "everything is settled";
}

TEST_F(Labels, ALanguageChangeDropsTheAnswerInFlight) {
  const auto now = Clock::now();
  ASSERT_TRUE(claim_label_lookup({"6000.0.23f1"}, now));
  const EditorLabelLookup answer = editor_labels({"6000.0.23f1"});
  quarn_i18n::set_current_locale_index(quarn_i18n::current_locale_index() == 0 ? 1 : 0);
  EXPECT_EQ(claim_label_lookup({"6000.0.23f1"}, now), std::nullopt) << "still in flight";
  store_labels({"6000.0.23f1"}, answer, now);
  EXPECT_TRUE(labels_snapshot().empty()) << "the old language's answer is dropped";
  EXPECT_EQ(claim_label_lookup({"6000.0.23f1"}, now), std::vector<std::string>{"6000.0.23f1"});
}

TEST_F(Labels, AClaimNeverStoredBlocksEveryLaterClaim) {
  const auto now = Clock::now();
  ASSERT_TRUE(claim_label_lookup({"6000.0.23f1"}, now));
  EXPECT_EQ(claim_label_lookup({"2022.3.1f1"}, now + std::chrono::hours(1)), std::nullopt);
}

TEST(LabelMarkupText, SplittingTextAndOneLink) {
  struct Case {
    const char* text;
    LabelMarkup markup;
  };
  const Case cases[] = {
      {R"(Known issue, see <a href="https://example.com/n">the notes</a>.)",
       {"Known issue, see", LabelLink{"the notes", "https://example.com/n"}}},
      {R"(<b>Read</b> <a class="x" href='http://e.org/a'>read this:</a> now)", {"Read now", LabelLink{"read this", "http://e.org/a"}}},
      {R"(x <a href="https://e.org/a"></a>)", {"x", LabelLink{"https://e.org/a", "https://e.org/a"}}},
      {R"x(bad <a href="javascript:alert(1)">go</a>)x", {"bad go", std::nullopt}},
      {R"(bad <a href="ftp://e.org">go</a>)", {"bad go", std::nullopt}},
      {R"(bad <a href="https://e.org/a b">go</a>)", {"bad go", std::nullopt}},
      {R"(bad <a href=https://e.org>go</a>)", {"bad go", std::nullopt}},
      {R"(<a href="https://a.org">one</a> and <a href="https://b.org">two</a>)", {"and two", LabelLink{"one", "https://a.org"}}},
      {"&lt;b&gt;bold&lt;/b&gt; &amp;lt; a&nbsp;&nbsp;b", {"<b>bold</b> &lt; a b", std::nullopt}},
      {"cut <off", {"cut", std::nullopt}},
      {"  a \u00a0 b > c  ", {"a b > c", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_label_markup(c.text), c.markup) << c.text;
}

TEST(LabelMarkupText, WarningKeys) {
  EXPECT_EQ(warning_label_key("6000.0.23f1", EditorLabel{"k1", {}, "", {}, "WARNING"}), "6000.0.23f1:k1");
  EXPECT_EQ(warning_label_key("6000.0.23f1", EditorLabel{"", {}, "", "ERROR", {}}), "6000.0.23f1");
  EXPECT_EQ(warning_label_key("6000.0.23f1", EditorLabel{"k1", {}, "", "error", "INFO"}), std::nullopt);
  EXPECT_EQ(warning_label_key("6000.0.23f1", std::nullopt), std::nullopt);
}

TEST(LabelSeamDeathTest, EmptyLabelSlotsStopTheProgram) {
  EXPECT_DEATH((void)seam::sample_online(), "^quarn_editors::seam::set_online_sampler must be installed at startup\n");
  EXPECT_DEATH((void)partition_safe_versions({"1"}),
               "^quarn_editors::seam::set_is_safe_version_provider must be installed at startup\n");
  EXPECT_DEATH((void)seam::release_labels({"1"}),
               "^quarn_editors::seam::set_release_labels_provider must be installed at startup\n");
  EXPECT_TRUE(partition_safe_versions({}).first.empty()) << "an empty list asks nothing";
}

}  // namespace
}  // namespace quarn_editors
