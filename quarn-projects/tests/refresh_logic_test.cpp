// The pure rules of the refresh: the three-way field merge, the cloud-link
// observations, volume keys and the settings-asset text reader.
#include <gtest/gtest.h>

#include "quarn_projects/helpers.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_projects/refresh_text.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects::project_refresh {
namespace {

using quarn_store::Json;

Json parse(std::string_view text) { return *quarn_store::parse_json(text); }

TEST(FactMerge, SetRemoveAndMaxIntRules) {
  struct Case {
    const char* name;
    const char* record;
    FactChange change;
    bool changed;
    const char* after;
  };
  const Case cases[] = {
      {"equal set", R"({"a":5})", FactChange::set("a", parse("5")), false, R"({"a":5})"},
      {"5 over 5.0", R"({"a":5.0})", FactChange::set("a", parse("5")), true, R"({"a":5})"},
      {"new key appended", R"({"a":1})", FactChange::set("b", Json("x")), true, R"({"a":1,"b":"x"})"},
      {"remove absent", R"({"a":1})", FactChange::remove("b"), false, R"({"a":1})"},
      {"remove present", R"({"a":1,"b":2})", FactChange::remove("a"), true, R"({"b":2})"},
      {"max lower", R"({"lastModified":100})", FactChange::max_int("lastModified", 99), false, R"({"lastModified":100})"},
      {"max equal", R"({"lastModified":100})", FactChange::max_int("lastModified", 100), false, R"({"lastModified":100})"},
      {"max higher", R"({"lastModified":100})", FactChange::max_int("lastModified", 101), true, R"({"lastModified":101})"},
      {"max over text", R"({"lastModified":"x"})", FactChange::max_int("lastModified", 1), true, R"({"lastModified":1})"},
      {"max over null", R"({"lastModified":null})", FactChange::max_int("lastModified", -2), true, R"({"lastModified":-2})"},
  };
  for (const auto& c : cases) {
    Json record = parse(c.record);
    const Json snapshot = record;
    EXPECT_EQ(apply_fact_changes({c.change}, record, snapshot), c.changed) << c.name;
    EXPECT_EQ(quarn_store::to_json_text(record), c.after) << c.name;
  }
  Json array = parse("[1]");
  EXPECT_FALSE(apply_fact_changes({FactChange::set("a", Json(1))}, array, array));
}

TEST(FactMerge, FieldsChangedByOthersAreKept) {
  const FactChanges changes = {FactChange::set("title", Json("T")), FactChange::set("version", Json("2")),
                               FactChange::set("changeset", Json("c2")),
                               FactChange::set("sourceFingerprint", Json("fp2"))};
  const Json snapshot = parse(R"({"title":"old","version":"1","changeset":"c1","sourceFingerprint":"fp1"})");

  // Someone changed the version: neither version nor changeset is written.
  Json current = parse(R"({"title":"old","version":"9","changeset":"c1","sourceFingerprint":"fp1"})");
  EXPECT_TRUE(apply_fact_changes(changes, current, snapshot));
  EXPECT_EQ(quarn_store::to_json_text(current),
            R"({"title":"T","version":"9","changeset":"c1","sourceFingerprint":"fp2"})");

  // Someone changed the changeset only: the fingerprint stays as stored.
  current = parse(R"({"title":"old","version":"1","changeset":"mine","sourceFingerprint":"fp1"})");
  EXPECT_TRUE(apply_fact_changes(changes, current, snapshot));
  EXPECT_EQ(quarn_store::to_json_text(current),
            R"({"title":"T","version":"2","changeset":"mine","sourceFingerprint":"fp1"})");

  // A renamed project keeps its new name; the rest merges.
  current = parse(R"({"title":"renamed","version":"1","changeset":"c1","sourceFingerprint":"fp1"})");
  EXPECT_TRUE(apply_fact_changes(changes, current, snapshot));
  EXPECT_EQ(quarn_store::to_json_text(current),
            R"({"title":"renamed","version":"2","changeset":"c2","sourceFingerprint":"fp2"})");
}

LinkSample sample(std::string path, std::uint64_t generation, std::uint64_t sequence, CloudLinkState folder,
                  CloudLinkState record) {
  return {std::move(path), generation, sequence, folder, record};
}

TEST(LinkObservations, ConnectionsAreReportedOnceAndOwnLinksNever) {
  LinkStates states;
  using S = CloudLinkState;
  EXPECT_EQ(merge_link_observations(states, {sample("/a/b", 0, 1, S::Linked, S::NotLinked),
                                             sample("/a", 0, 2, S::Linked, S::NotLinked),
                                             sample("/c", 0, 3, S::Linked, S::Linked)}),
            (std::vector<std::string>{"/a", "/a/b"}));
  EXPECT_TRUE(merge_link_observations(states, {sample("/a", 0, 4, S::Linked, S::NotLinked)}).empty());

  // An older read after a newer one in the same call is skipped.
  EXPECT_TRUE(merge_link_observations(states, {sample("/d", 0, 9, S::NotLinked, S::NotLinked),
                                               sample("/d", 0, 8, S::Linked, S::NotLinked)})
                  .empty());
  EXPECT_EQ(states.entries.at("/d").state, S::NotLinked);
}

TEST(LinkObservations, UserOperationsOutrankOlderRefreshes) {
  // Process-wide counter and map; every test runs in a fresh process.
  using S = CloudLinkState;
  const std::uint64_t seen_before = edit_generation().load();
  note_link_in_progress("/p", S::Linked);
  EXPECT_TRUE(merge_link_observations({sample("/p", seen_before, 1, S::Linked, S::NotLinked)}).empty());
  EXPECT_EQ(link_states().entries.at("/p").generation, seen_before + 1);

  note_record_changed("/q");
  const std::uint64_t after = edit_generation().load();
  EXPECT_GT(after, link_states().entries.at("/q").generation);
  EXPECT_TRUE(merge_link_observations({sample("/q", after - 1, 2, S::NotLinked, S::NotLinked)}).empty());
  EXPECT_EQ(link_states().entries.at("/q").state, S::Undetermined);
  // A refresh started after the change is merged.
  EXPECT_TRUE(merge_link_observations({sample("/q", after, 3, S::NotLinked, S::NotLinked)}).empty());
  EXPECT_EQ(link_states().entries.at("/q").state, S::NotLinked);
  EXPECT_EQ(merge_link_observations({sample("/q", after, 4, S::Linked, S::Undetermined)}),
            std::vector<std::string>{"/q"});
}

TEST(VolumeKey, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {"/mnt/nas/games/p", "/mnt/nas"},
      {"/media/user/usb/p", "/media/user/usb"},
      {"/media/user/other/p", "/media/user/other"},
      {"/media/user", "/media/user"},
      {"/Volumes/Ext/p", "/Volumes/Ext"},
      {"/home/user/p", "/home/user/p"},
      {"//Server/Share/p", "\\\\server\\share"},
      {"\\\\Srv\\\\\\Sh\\x", "\\\\srv\\sh"},
      {"//server", "//server"},
      {"C:\\Users\\p", "c:"},
      {"/mnt/", "/mnt/"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(volume_key(path), key) << path;
}

TEST(AssetText, LinesSectionsAndKeys) {
  auto lines = asset_lines("\xEF\xBB\xBF%YAML 1.1\r\n%TAG !u! x\n--- !u!47 &1\nQualitySettings:\n  a: 1\n\n  b:\t{x: 1,\n"
                           "      y: 2}\n  c: 3\nOther:\n  a: 2\n");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->front(), "QualitySettings:");
  auto section = asset_section(*lines, "QualitySettings");
  ASSERT_TRUE(section);
  EXPECT_EQ(section->size(), 5u);
  EXPECT_EQ(asset_key_value(*section, 2, "a"), "1");
  EXPECT_EQ(asset_key_value(*section, 2, "b"), "{x: 1, y: 2}");
  EXPECT_EQ(asset_key_value(*section, 2, "d"), std::nullopt);
  EXPECT_EQ(asset_key_value(*asset_section(*lines, "Other"), 2, "a"), "2");
  EXPECT_EQ(asset_section(*lines, "  a"), std::nullopt);
  EXPECT_EQ(asset_lines("a: 1\n--- !u!2\nb: 2\n"), std::nullopt);
  EXPECT_EQ(asset_lines("")->size(), 0u);

  EXPECT_EQ(level_pipeline_ref({"    customRenderPipeline: null"}), std::nullopt);
  EXPECT_EQ(level_pipeline_ref({"    customRenderPipeline: ~"}), std::nullopt);
  EXPECT_EQ(level_pipeline_ref({"    customRenderPipeline: Null"}), Pairs{});
  EXPECT_EQ(level_pipeline_ref({"    customRenderPipeline: {fileID: 0}"}), (Pairs{{"fileID", "0"}}));
  EXPECT_EQ(flow_map_pairs("fileID: 1, guid: ab:c, junk, type: 2"),
            (Pairs{{"fileID", "1"}, {"guid", "ab:c"}, {"type", "2"}}));
}

TEST(FlowMapping, Pairs) {
  const struct {
    std::string_view text;
    Pairs pairs;
  } cases[] = {
      {"a: 1,b: 2", {{"a", "1"}, {"b", "2"}}},
      {"  a : x:y  ", {{"a", "x:y"}}},
      {",,no colon,", {}},
      {"", {}},
      {":", {{"", ""}}},
      {"k:", {{"k", ""}}},
      {"\xC2\xA0" "a\xC2\x85:\xE3\x80\x80" "b\t", {{"a", "b"}}},
      {"{x: 1}", {{"{x", "1}"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(flow_map_pairs(c.text), c.pairs) << c.text;
}

TEST(SmallHelpers, ScalarTextsAndSortPreferences) {
  EXPECT_EQ(json_scalar_text(Json("0")), "0");
  EXPECT_EQ(json_scalar_text(Json(0)), std::nullopt);
  EXPECT_EQ(json_scalar_text(Json(12345)), "12345");
  EXPECT_EQ(json_scalar_text(Json(true)), std::nullopt);
  EXPECT_EQ(quarn_store::to_json_text(merge_sort_preferences(parse(R"({"x":1,"sortDirection":"a"})"), "title", false)),
            R"({"x":1,"sortDirection":"descending","sortBy":"title"})");
  EXPECT_EQ(quarn_store::to_json_text(merge_sort_preferences(parse("[1]"), "k", true)),
            R"({"sortBy":"k","sortDirection":"ascending"})");
}

TEST(Fingerprints, SettingsFactsAndVersionStamps) {
  const std::pair<const char*, bool> cases[] = {
      {"a|spn:false;", true},        {"a|quarn-zeph-derive:5;spn:true", true}, {"a|quarn-zeph-derive:2;x", false},
      {"a|quarn-zeph-derive:+3;", true}, {"a|quarn-zeph-derive:-3;", false},  {"a|quarn-zeph-partial;asset", true},
      {"a|quarn-zeph-partial", false}, {"no bar", false},
  };
  for (const auto& [fp, expected] : cases) EXPECT_EQ(fingerprint_has_settings_facts(fp), expected) << fp;
  EXPECT_EQ(version_stamp_of("1.2,3.4,5.6"), "3.4");
  EXPECT_EQ(version_stamp_of("1.2,3.4"), "3.4");
  EXPECT_EQ(version_stamp_of("1.2"), std::nullopt);
}

}  // namespace
}  // namespace quarn_projects::project_refresh
