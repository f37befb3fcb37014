#include <gtest/gtest.h>

#include "quarn_releases/vouched.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases {
namespace {

namespace model = quarn_releases_core::model;
using quarn_releases_core::JsonValue;

JsonValue json(std::string_view text) { return *quarn_store::parse_json(text); }

model::Release release_from(std::string_view node) {
  return *model::read_json_value<model::Release>(json(node));
}

// A catalog answer: releases below `data`, records nested as the service
// sends them.
constexpr std::string_view kAnswer = R"({"data":{"getVornaReleases":{"edges":[{"node":{
  "version":"6000.0.23f1","stream":"LTS","label":null,
  "downloads":[{"url":"https://d/e.tar.xz","integrity":"sha256-e","platform":"LINUX","architecture":"X86_64",
    "downloadSize":{"value":1024,"unit":"BYTE"},"installedSize":null,
    "modules":[{"id":"android","url":"https://d/a.tar.xz","integrity":null,"name":"Android",
       "downloadSize":{"value":1.5,"unit":"KILOBYTE"},"cmd":"\"{FILENAME}\" /S",
       "subModules":[{"id":"android-sdk","url":"https://d/sdk.zip","destination":"{VORNA_PATH}/sdk"}]},
      {"id":"docs","url":""}]}]}}]}}})";

const char* kNode = R"({
  "version":"6000.0.23f1","stream":"LTS",
  "downloads":[{"url":"https://d/e.tar.xz","integrity":"sha256-e","platform":"LINUX","architecture":"X86_64",
    "downloadSize":{"value":1024.0,"unit":"BYTE"},
    "modules":[{"id":"android","url":"https://d/a.tar.xz","name":"Android",
       "downloadSize":{"value":1.5,"unit":"KILOBYTE"},"cmd":"\"{FILENAME}\" /S",
       "subModules":[{"id":"android-sdk","url":"https://d/sdk.zip","destination":"{VORNA_PATH}/sdk"}]}]}]})";

TEST(Vouched, NothingIsVouchedBeforeAnAnswerArrives) {
  EXPECT_FALSE(vouched::is_release_vouched(release_from(kNode)));
  vouched::vouch_payload("not json");
  vouched::vouch_payload("[" + std::string(kAnswer) + "]");  // not one object
  EXPECT_FALSE(vouched::is_release_vouched(release_from(kNode)));
}

TEST(Vouched, AServedReleaseIsVouchedUntilOneFieldChanges) {
  vouched::vouch_payload(kAnswer);
  model::Release release = release_from(kNode);
  EXPECT_TRUE(vouched::is_release_vouched(release));
  EXPECT_TRUE(vouched::is_installed_release_vouched(release));

  model::Release changed = release;
  changed.downloads[0].modules[0].subModules[0].integrity = "sha1-x";
  EXPECT_FALSE(vouched::is_release_vouched(changed));

  // The installed form keeps only what an installed editor knows of a module.
  model::Release renamed = release;
  renamed.downloads[0].modules[0].name = "Renamed";
  renamed.downloads[0].modules[0].category = "Platforms";
  renamed.downloads[0].modules[0].downloadSize = model::DigitalValue{1536, "BYTE"};
  renamed.downloads[0].modules[0].cmd = "/S";
  EXPECT_FALSE(vouched::is_release_vouched(renamed));
  EXPECT_TRUE(vouched::is_installed_release_vouched(renamed));
  renamed.downloads[0].modules[0].destination = "{VORNA_PATH}/elsewhere";
  EXPECT_FALSE(vouched::is_installed_release_vouched(renamed));

  // Another version makes other keys.
  model::Release other = release;
  other.version = "6000.0.24f1";
  EXPECT_FALSE(vouched::is_release_vouched(other));
}

TEST(Vouched, AReleaseWithoutRecordsWithUrlsIsNotVouched) {
  vouched::vouch_payload(R"({"version":"1.0.0f1","downloads":[{"url":""}]})");
  EXPECT_FALSE(vouched::is_release_vouched(release_from(R"({"version":"1.0.0f1","downloads":[{"url":""}]})")));
  EXPECT_FALSE(vouched::is_release_vouched(release_from(R"({"version":"1.0.0f1"})")));
}

TEST(Vouched, RecordsBelowNoVersionAndModulesWithoutIdMakeNoKey) {
  std::vector<std::optional<std::string>> keys;
  vouched::collect_vouched_keys(json(R"({"downloads":[{"url":"u"}]})"), vouched::catalog_key, keys);
  EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{std::nullopt}));

  keys.clear();
  vouched::collect_vouched_keys(json(R"({"version":"2.0.0f1","downloads":[{"url":"u","modules":[{"url":"m"},{"id":"b","url":"n","eula":[{"version":"9","url":"x"}]}]}]})"),
                                vouched::catalog_key, keys);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], R"(0:2.0.0f1:{"url":"u","integrity":null,"platform":"","architecture":"","downloadSize":null,"installedSize":null,"modules":[]})");
  EXPECT_EQ(keys[1], std::nullopt);
  ASSERT_TRUE(keys[2]);
  EXPECT_TRUE(keys[2]->starts_with(R"(1:2.0.0f1:{"id":"b","url":"n","integrity":null,"name":"")")) << *keys[2];

  // The other records of that answer are vouched, the module without id is not.
  vouched::vouch_payload(R"({"version":"2.0.0f1","downloads":[{"url":"u","modules":[{"id":"b","url":"n"},{"url":"m"}]}]})");
  EXPECT_TRUE(vouched::is_release_vouched(release_from(R"({"version":"2.0.0f1","downloads":[{"url":"u","modules":[{"id":"b","url":"n"}]}]})")));
}

TEST(Vouched, NullAndMissingMembersMakeTheSameKeyAndNestedModulesAreLeftOut) {
  const auto a = vouched::catalog_key(vouched::Context::Module, "1", json(R"({"id":"x","url":"u","integrity":null,"subModules":[{"id":"y","url":"v"}]})"));
  const auto b = vouched::catalog_key(vouched::Context::Module, "1", json(R"({"id":"x","url":"u"})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_NE(a->find(R"("subModules":[])"), std::string::npos);
  // 1024 and 1024.0 are one size in a key.
  EXPECT_EQ(vouched::catalog_key(vouched::Context::Module, "1", json(R"({"id":"x","url":"u","downloadSize":{"value":1024}})")),
            vouched::catalog_key(vouched::Context::Module, "1", json(R"({"id":"x","url":"u","downloadSize":{"value":1024.0}})")));
  EXPECT_EQ(vouched::catalog_key(vouched::Context::Module, std::nullopt, json(R"({"id":"x","url":"u"})")), std::nullopt);
}

TEST(Vouched, InstalledKeysCountBytes) {
  const auto kilo = vouched::installed_key(vouched::Context::Module, "1", json(R"({"id":"x","url":"u","downloadSize":{"value":1.5,"unit":"KILOBYTE"},"extractedPathRename":{"from":"a","to":"b"},"cmd":"{FILENAME} /S"})"));
  const auto bytes = vouched::installed_key(vouched::Context::Module, "1", json(R"({"id":"x","url":"u","downloadSize":{"value":1536,"unit":"BYTE"},"extractedPathRename":{"from":"a","to":"b"},"cmd":"/S","name":"n"})"));
  EXPECT_EQ(kilo, bytes);
  EXPECT_EQ(kilo, R"(installed:1:["x","u",null,1536,0,null,["a","b"],"/S"])");
  // A download's installed key is its catalog key.
  const JsonValue download = json(R"({"url":"u","platform":"LINUX"})");
  EXPECT_EQ(vouched::installed_key(vouched::Context::Download, "1", download),
            vouched::catalog_key(vouched::Context::Download, "1", download));
}

TEST(InstallerArguments, OnlyPlainArgumentsSurvive) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"{FILENAME} /S", "/S"},
      {"  \"{FILENAME}\"  /S /D=x  ", "/S /D=x"},
      {"/S", "/S"},
      {"\xE3\x80\x80/S\xC2\xA0", "/S"},
      {"{FILENAME}", std::nullopt},
      {"", std::nullopt},
      {"/S & rm -rf /", std::nullopt},
      {"$(evil)", std::nullopt},
      {"a|b", std::nullopt},
      {"a%PATH%", std::nullopt},
      {"a\nb", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"run {FILENAME} /S", "run {FILENAME} /S"},
  };
  for (const auto& [cmd, arguments] : cases) EXPECT_EQ(installer_arguments(cmd), arguments) << cmd.value_or("(none)");
}

TEST(WithoutNestedModules, OnlyTheExactNames) {
  EXPECT_EQ(quarn_store::to_json_text(without_nested_modules(json(R"({"a":1,"modules":[],"Modules":[2],"subModules":[],"b":2})"))),
            R"({"a":1,"Modules":[2],"b":2})");
  // "Modules" is no module list of a download either.
  const auto download = model::read_json_value<model::Download>(json(R"({"url":"u","Modules":[{"id":"x"}]})"));
  ASSERT_TRUE(download);
  EXPECT_TRUE(download->modules.empty());
}

}  // namespace
}  // namespace quarn_releases
