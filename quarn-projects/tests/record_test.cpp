#include "quarn_projects/record.hpp"

#include <gtest/gtest.h>

#include "quarn_projects/helpers.hpp"
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using quarn_store::Json;

namespace {

Project read(const std::string& text) {
  auto parsed = quarn_store::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  auto record = read_project_record(*parsed);
  EXPECT_TRUE(record) << text;
  return record ? *record : Project{};
}

}  // namespace

TEST(ProjectRecord, EmptyObjectAndEmptyArrayReadAsTheFallbacks) {
  for (const char* text : {"{}", "[]"}) {
    const Project p = read(text);
    EXPECT_EQ(p, Project{}) << text;
    EXPECT_FALSE(p.tags.has_value());
  }
}

TEST(ProjectRecord, ArraysReadByPositionUpToTwentyThreeElements) {
  const Project p = read(R"(["Demo", "/home/u/Demo"])");
  EXPECT_EQ(p.title, "Demo");
  EXPECT_EQ(p.path, "/home/u/Demo");
  EXPECT_FALSE(p.lastModified);
  Json long_array = Json::array();
  for (int i = 0; i < 24; ++i) long_array.push_back(i);
  EXPECT_EQ(read_project_record(long_array).error(), RecordError::InvalidLength);
  for (const char* text : {"null", "true", "5", R"("text")"}) {
    EXPECT_EQ(read_project_record(*quarn_store::parse_json(text)).error(), RecordError::InvalidType) << text;
  }
}

TEST(ProjectRecord, LenientFieldRules) {
  EXPECT_EQ(read(R"({"title": 5})").title, "");
  EXPECT_TRUE(read(R"({"isFavorite": "  TRUE "})").isFavorite);
  EXPECT_FALSE(read(R"({"isFavorite": "yes"})").isFavorite);
  EXPECT_TRUE(read(R"({"isFavorite": "1"})").isFavorite);
  EXPECT_TRUE(read(R"({"cloudEnabled": 2})").cloudEnabled);
  EXPECT_FALSE(read(R"({"cloudEnabled": null})").cloudEnabled);
  EXPECT_FALSE(read(R"({"changeset": 0})").changeset);
  EXPECT_EQ(read(R"({"changeset": 123})").changeset, "123");
  EXPECT_EQ(read(R"({"changeset": -7})").changeset, "-7");
  EXPECT_EQ(read(R"({"changeset": ""})").changeset, "");
  EXPECT_FALSE(read(R"({"version": true})").version);
  EXPECT_TRUE(read(R"({"Title": "x"})").title.empty());  // keys are case-sensitive
}

TEST(ProjectRecord, EpochMillisTable) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> millis;
  } cases[] = {
      {"500", 500},
      {R"("500")", 500},
      {R"("  500 ")", 500},
      {"1.5", 1},
      {"-0.5", -1},
      {"1.9", 1},
      {R"("1e3")", 1000},
      {R"("-2.5")", -3},
      {"8640000000000000", 8'640'000'000'000'000},
      {"-8640000000000000", -8'640'000'000'000'000},
      {"8640000000000001", std::nullopt},
      {R"("8640000000000001")", std::nullopt},
      {"1e300", std::nullopt},
      {R"("abc")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("-")", std::nullopt},
      {R"("Infinity")", std::nullopt},
      {R"("NaN")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lenient_epoch_millis(*quarn_store::parse_json(c.json)), c.millis) << c.json;
  }
}

TEST(ProjectRecord, TextLists) {
  EXPECT_EQ(read(R"({"tags": []})").tags, std::vector<std::string>{});
  EXPECT_FALSE(read(R"({"tags": "a"})").tags);
  EXPECT_EQ(read(R"({"tags": ["a", 1, "b"]})").tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read(R"({"asTemplateSrc": null})").asTemplateSrc.empty());
  EXPECT_EQ(string_elements(*quarn_store::parse_json(R"(["a", 1, null, "b"])")), (std::vector<std::string>{"a", "b"}));
}

TEST(ProjectRecord, CloudLinkNeedsBothIdsAsNonEmptyScalars) {
  struct Case {
    const char* json;
    bool linked;
  } cases[] = {
      {R"({"cloudProjectId": "p", "organizationId": 42})", true},
      {R"({"cloudProjectId": "p", "organizationId": 0})", false},
      {R"({"cloudProjectId": "p", "organizationId": ""})", false},
      {R"({"cloudProjectId": "p"})", false},
      {R"({"cloudProjectId": true, "organizationId": "o"})", false},
      {R"(["p", "o"])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(record_has_cloud_link(*quarn_store::parse_json(c.json)), c.linked) << c.json;
}

TEST(ProjectHelpers, ScalarTextsAndSortMerge) {
  EXPECT_EQ(json_scalar_text(Json("0")), "0");
  EXPECT_FALSE(json_scalar_text(Json(0)));
  EXPECT_EQ(json_scalar_text(Json(12345)), "12345");
  EXPECT_FALSE(json_scalar_text(Json(true)));
  EXPECT_EQ(json_scalar_text(Json(2.5)), "2.5");

  auto merged = merge_sort_preferences(*quarn_store::parse_json(R"({"sortDirection":"x","keep":1})"), "title", true);
  EXPECT_EQ(quarn_store::to_json_text(merged), R"({"sortDirection":"ascending","keep":1,"sortBy":"title"})");
  merged = merge_sort_preferences(*quarn_store::parse_json("[1]"), "lastModified", false);
  EXPECT_EQ(quarn_store::to_json_text(merged), R"({"sortBy":"lastModified","sortDirection":"descending"})");
  EXPECT_EQ(errno_name(ENOENT), "ENOENT");
  EXPECT_EQ(errno_name(9999), "UNKNOWN");
}
