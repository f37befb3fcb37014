#include "quarn_installs/module_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

using quarn_store::Json;

constexpr std::string_view kBase = "https://downloads.test/editor";

Json parse(std::string_view text) {
  auto value = quarn_store::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

Json records_of(std::string_view module_text, std::string_view parent = "") {
  Json records = Json::array();
  module_list_records(parse(module_text), "abc", parent, records, kBase);
  return records;
}

Json only_record(std::string_view module_text, std::string_view parent = "") {
  Json records = records_of(module_text, parent);
  EXPECT_EQ(records.size(), 1u);
  return records.empty() ? Json() : records[0];
}

TEST(ModuleListRecords, ARecordHasEveryKeyInItsOwnOrder) {
  const Json record = only_record(R"({
    "subModules": [], "checksum": "md5-1", "integrity": "sha256-2", "cmd": "{FILENAME} /S",
    "extractedPathRename": {"to": "{VORNA_PATH}/Editor/Data/Android", "from": "{VORNA_PATH}/Android"},
    "eula": [{"message": "Accept", "label": "Terms", "url": "https://eula.test"}],
    "destination": "{VORNA_PATH}/Editor/Data/PlaybackEngines", "sync": "own", "required": false,
    "preSelected": true, "hidden": false, "downloadSize": {"value": 10, "unit": "BYTE"},
    "installedSize": {"unit": "GIGABYTE", "value": 2.5}, "category": "PLATFORM", "url": "m/android.tar.xz",
    "description": "Build for Android", "name": "Android", "id": "android", "unknown": 1})",
                                    "p");
  EXPECT_EQ(quarn_store::to_json_text(record),
            R"({"id":"android","name":"Android","description":"Build for Android",)"
            R"("downloadUrl":"https://downloads.test/editor/abc/m/android.tar.xz","category":"PLATFORM",)"
            R"("installedSize":2.5,"downloadSize":10,"visible":true,"selected":true,"preselected":true,)"
            R"("parent":"p","sync":"own","destination":"{VORNA_PATH}/Editor/Data/PlaybackEngines",)"
            R"("eulaUrl1":"https://eula.test","eulaLabel1":"Terms","eulaMessage":"Accept",)"
            R"("renameFrom":"{VORNA_PATH}/Android","renameTo":"{VORNA_PATH}/Editor/Data/Android",)"
            R"("integrity":"md5-1","cmd":"/S"})");
}

TEST(ModuleListRecords, MissingAndMistypedMembersReadAsTheirDefaults) {
  const Json record = only_record(R"({"id": 5, "hidden": "yes", "installedSize": 7, "eula": {}, "url": 3,
                                      "extractedPathRename": "x", "checksum": 9})");
  EXPECT_EQ(quarn_store::to_json_text(record),
            R"({"id":"","name":"","description":"","downloadUrl":"","category":"","installedSize":0,)"
            R"("downloadSize":0,"visible":true,"selected":false,"preselected":false,"parent":"","sync":"",)"
            R"("destination":"","eulaUrl1":"","eulaLabel1":"","eulaMessage":"","renameFrom":"","renameTo":"",)"
            R"("integrity":""})");
}

// Relative addresses stay inside the build's folder: one that climbs out or
// names a host of its own is not joined as text but left empty.
TEST(ModuleListRecords, DownloadAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"m/android.tar.xz", "https://downloads.test/editor/abc/m/android.tar.xz"},
      {"https://cdn.test/x.zip", "https://cdn.test/x.zip"},
      {"http://cdn.test/x.zip", "http://cdn.test/x.zip"},
      {"", ""},
      {"http:/", ""},
      {"HTTPS://cdn.test/x.zip", ""},
      {"../other/x.zip", ""},
      {"m/../../x.zip", ""},
      {"//elsewhere.test/x.zip", ""},
      {"/root/x.zip", ""},
      {"m%2F..%2Fx.zip", ""},
      {"ftp://cdn.test/x.zip", ""},
  };
  for (const auto& [url, address] : cases) {
    Json module = Json::object();
    module["id"] = "m";
    module["url"] = url;
    Json records = Json::array();
    module_list_records(module, "abc", "", records, kBase);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["downloadUrl"], address) << url;
  }
}

TEST(ModuleListRecords, TheProgramsOwnBaseAddressByDefault) {
  Json records = Json::array();
  module_list_records(parse(R"({"id": "m", "url": "a/b.zip"})"), "r1", "", records);
  const std::string address = records[0]["downloadUrl"].get<std::string>();
  EXPECT_TRUE(address.starts_with("https://")) << address;
  EXPECT_TRUE(address.ends_with("/r1/a/b.zip")) << address;
}

TEST(ModuleListRecords, SyncOfRequiredHiddenModulesIsTheirParent) {
  struct Case {
    std::string_view module;
    std::string_view parent;
    std::string_view sync;
  };
  const Case cases[] = {
      {R"({"hidden": true, "required": true, "sync": "own"})", "P1", "P1"},
      {R"({"hidden": true, "required": true})", "", ""},
      {R"({"hidden": true, "required": false, "sync": "own"})", "P1", "own"},
      {R"({"hidden": false, "required": true, "sync": "own"})", "P1", "own"},
      {R"({"hidden": true, "required": false})", "P1", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(only_record(c.module, c.parent)["sync"], std::string(c.sync)) << c.module;
  }
}

TEST(ModuleListRecords, IntegritySizesEulaAndCommand) {
  EXPECT_EQ(only_record(R"({"checksum": "md5-a", "integrity": "sha-b"})")["integrity"], "md5-a");
  EXPECT_EQ(only_record(R"({"checksum": 12, "integrity": "sha-b"})")["integrity"], "sha-b");

  const Json sizes = only_record(R"({"installedSize": {"value": 2.5, "unit": "GIGABYTE"},
                                     "downloadSize": {"value": 18446744073709551615}})");
  EXPECT_TRUE(sizes["installedSize"].is_number_float());
  EXPECT_EQ(sizes["installedSize"], 2.5);
  EXPECT_TRUE(sizes["downloadSize"].is_number_unsigned());
  EXPECT_EQ(sizes["downloadSize"].get<std::uint64_t>(), 18446744073709551615ull);

  const Json eula = only_record(R"({"eula": [null, {"url": "https://e.test"}, {"url": "second"}]})");
  EXPECT_EQ(eula["eulaUrl1"], "https://e.test");
  EXPECT_EQ(eula["eulaLabel1"], "");
  EXPECT_EQ(eula["eulaMessage"], "");

  EXPECT_EQ(quarn_store::find_member(only_record(R"({"id": "android"})"), "cmd"), nullptr);
  EXPECT_EQ(quarn_store::find_member(only_record(R"({"id": "android", "cmd": "  "})"), "cmd"), nullptr);
  const Json studio = only_record(R"({"id": "visualstudio"})");
  ASSERT_NE(quarn_store::find_member(studio, "cmd"), nullptr);
  EXPECT_NE(studio["cmd"].get<std::string>().find("--passive"), std::string::npos);
}

TEST(ModuleListRecords, TheTreeIsFlattenedInPreOrderWithParents) {
  const Json records = records_of(R"({"id": "m", "subModules": [
      {"id": "c1"}, 7, {"id": "c2", "subModules": [{"id": "g"}]}, {"id": "c3", "subModules": "x"}]})");
  std::vector<std::pair<std::string, std::string>> order;
  for (const Json& record : records) order.emplace_back(record["id"], record["parent"]);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{
                       {"m", ""}, {"c1", "m"}, {"c2", "m"}, {"g", "c2"}, {"c3", "m"}}));
}

}  // namespace
}  // namespace quarn_installs
