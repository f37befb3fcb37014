#include <gtest/gtest.h>

#include "quarn_store/json_library.hpp"

#include "quarn_releases_core/filters.hpp"
#include "quarn_releases_core/tessivo.hpp"

namespace {

using namespace quarn_releases_core;
using model::Download;
using model::Release;
using tessivo::ReleaseEntry;

JsonValue json(std::string_view text) { return JsonValue::parse(text); }

std::vector<std::string> versions_of(const std::vector<Release>& releases) {
  std::vector<std::string> versions;
  for (const auto& r : releases) versions.push_back(r.version);
  return versions;
}

TEST(StripNulls, RemovesNullMembersAtEveryDepthAndKeepsArrayElements) {
  EXPECT_EQ(strip_nulls(json(R"({"a":null,"b":[null,{"c":null},1]})")).dump(), R"({"b":[null,{},1]})");
  EXPECT_EQ(strip_nulls(json(R"({"z":1,"a":null,"m":{"y":[{"q":null,"r":2}],"x":null},"b":"t"})")).dump(),
            R"({"z":1,"m":{"y":[{"r":2}]},"b":"t"})");
  EXPECT_TRUE(strip_nulls(JsonValue(nullptr)).is_null());
  EXPECT_EQ(strip_nulls(JsonValue(5)), JsonValue(5));

  // Deeper than any stack would allow for a recursive walk.
  JsonValue deep = json(R"({"k":null,"v":1})");
  for (int i = 0; i < 200000; ++i) deep = JsonValue::array({std::move(deep)});
  JsonValue cleaned = strip_nulls(std::move(deep));
  const JsonValue* inner = &cleaned;
  while (inner->is_array()) inner = &(*inner)[0];
  EXPECT_EQ(inner->dump(), R"({"v":1})");
}

TEST(StripNulls, NullMembersOfACatalogNodeReadAsAbsent) {
  auto node = strip_nulls(json(R"({"version":"2022.3.5f1","productName":null,"stream":null,"label":{"description":null}})"));
  auto release = model::read_json_value<Release>(node);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->productName, std::nullopt);
  EXPECT_EQ(release->stream, "");
  EXPECT_EQ(release->label->description, "");
  auto no_version = model::read_json_value<Release>(strip_nulls(json(R"({"version":null})")));
  ASSERT_FALSE(no_version);
  EXPECT_EQ(no_version.error().message, "missing field `version`");
}

TEST(EdgeNodes, TakesTheNodeOfEveryEdgeThatHasOne) {
  std::vector<JsonValue> edges = {json(R"({"cursor":"c0","node":{"version":"1.0.0f1","productName":null}})"),
                                  json(R"({"cursor":"c1"})"), JsonValue(5), json(R"({"node":null})"),
                                  json(R"({"node":[1,null]})")};
  auto nodes = tessivo::edge_nodes(std::move(edges));
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].dump(), R"({"version":"1.0.0f1"})");
  EXPECT_TRUE(nodes[1].is_null());
  EXPECT_EQ(nodes[2].dump(), "[1,null]");
}

TEST(LatestInLine, PicksTheNewestOfTheLine) {
  auto releases = [](std::initializer_list<const char*> versions) {
    std::vector<Release> list;
    int n = 0;
    for (auto v : versions) list.push_back(Release{.version = v, .releaseDate = std::to_string(n++)});
    return list;
  };
  // Equal versions: the later record wins.
  auto best = tessivo::latest_in_line(releases({"7.1.0f1", "7.2.4f1", "8.0.1f1", "7.2.4f1"}), "7");
  ASSERT_TRUE(best);
  EXPECT_EQ(best->version, "7.2.4f1");
  EXPECT_EQ(best->releaseDate, "3");

  struct Case {
    std::initializer_list<const char*> versions;
    const char* line;
    const char* expected;  // nullptr for none
  };
  const Case cases[] = {
      {{"7.1.9f1", "7.10.0f1"}, "7.1", "7.1.9f1"},
      {{"7.1", "7.1.x"}, "7", nullptr},
      {{}, "7", nullptr},
      {{"7.2.0b9", "7.2.0f1"}, "7", "7.2.0f1"},
      {{"7.2.0f2", "7.2.0f1"}, "7", "7.2.0f2"},
      {{"7.2.0f1", "7.2.0|0", "7.2.0p9"}, "7", "7.2.0|0"},
      {{"70.0.0f1", "7.0.0a1"}, "7", "7.0.0a1"},
      {{"2022.3.5f1"}, "", nullptr},
  };
  for (const auto& c : cases) {
    auto result = tessivo::latest_in_line(releases(c.versions), c.line);
    if (!c.expected) {
      EXPECT_FALSE(result) << c.line;
    } else {
      ASSERT_TRUE(result) << c.line;
      EXPECT_EQ(result->version, c.expected);
    }
  }
}

TEST(PreferArm64, NarrowsToArm64BuildsWhenAsked) {
  auto entries = [](std::initializer_list<const char*> architectures) {
    std::vector<ReleaseEntry> list;
    int n = 0;
    for (auto a : architectures) list.push_back(ReleaseEntry{a, Release{.version = std::to_string(n++)}});
    return list;
  };
  auto kept = tessivo::prefer_arm64(entries({"X86_64", "ARM64", "X86_64", "arm64"}), true);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].release.version, "1");
  EXPECT_EQ(kept[1].release.version, "3");
  EXPECT_EQ(tessivo::prefer_arm64(entries({"X86_64", "aarch64", "ARM64 "}), true),
            entries({"X86_64", "aarch64", "ARM64 "}));
  EXPECT_EQ(tessivo::prefer_arm64(entries({"X86_64", "ARM64"}), false), entries({"X86_64", "ARM64"}));
  EXPECT_EQ(tessivo::prefer_arm64(entries({"X86_64", "aRm64"}), true).size(), 1u);
}

TEST(KeepArchitectureDownload, KeepsTheFirstMatchingDownloadOnly) {
  Release mixed{.version = "a", .downloads = {Download{.url = "1", .architecture = "ARM64"},
                                              Download{.url = "2", .architecture = "x86_64", .modules = {{.id = "m"}}},
                                              Download{.url = "3", .architecture = "X86_64"}}};
  Release blank{.version = "b", .downloads = {Download{.architecture = "X86_64 "}}};
  Release none{.version = "c"};
  Release plain{.version = "d", .downloads = {Download{.url = "4", .architecture = "X86_64"}}};
  auto kept = keep_architecture_download({mixed, blank, none, plain}, "X86_64");
  ASSERT_EQ(versions_of(kept), (std::vector<std::string>{"a", "d"}));
  ASSERT_EQ(kept[0].downloads.size(), 1u);
  EXPECT_EQ(kept[0].downloads[0].url, "2");
  EXPECT_EQ(kept[0].downloads[0].modules.at(0).id, "m");
  EXPECT_TRUE(keep_architecture_download({}, "X86_64").empty());
}

TEST(KeepVersion, ExactBytesOnly) {
  std::vector<Release> releases = {{.version = "2022.3.5f1", .stream = "1"}, {.version = "2022.3.5F1"},
                                   {.version = "2022.3.5f1 "}, {.version = "2022.3.5f1", .stream = "2"}};
  auto kept = keep_version(releases, "2022.3.5f1");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].stream, "1");
  EXPECT_EQ(kept[1].stream, "2");
  EXPECT_TRUE(keep_version({}, "2022.3.5f1").empty());
}

}  // namespace
