#include "quarn_installs/installed_modules.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

using quarn_store::Json;

TEST(CleanJoin, JoinsAndCleansAsText) {
  struct Case {
    std::vector<std::string_view> pieces;
    std::string_view cleaned;
  };
  const Case cases[] = {
      {{"a", "b"}, "a/b"},
      {{"/ed", "/Editor/Data"}, "/ed/Editor/Data"},
      {{"/ed/", "", "./x//y/"}, "/ed/x/y"},
      {{"/ed", "/../Shared"}, "/Shared"},
      {{"/", ".."}, "/"},
      {{"..", "a"}, "../a"},
      {{"a", "..", ".."}, ".."},
      {{"../..", "x"}, "../../x"},
      {{"a", ".."}, "."},
      {{""}, "."},
      {{}, "."},
      {{"A/B", "c"}, "A/B/c"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto piece : c.pieces) shown += std::string(piece) + "|";
    EXPECT_EQ(clean_join(c.pieces), c.cleaned) << shown;
  }
}

TEST(ModuleDiskPath, RenameThenDestinationWithoutThePlaceholder) {
  struct Case {
    std::string_view record;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {R"({"destination": "{VORNA_PATH}/Editor/Data/PlaybackEngines/X"})", "/ed/Editor/Data/PlaybackEngines/X"},
      {R"({"destination": "/Editor/Data/PlaybackEngines/X"})", "/ed/Editor/Data/PlaybackEngines/X"},
      {R"({"destination": "/Editor{VORNA_PATH}/Data{VORNA_PATH}"})", "/ed/Editor/Data"},
      {R"({"renameTo": "{VORNA_PATH}/R", "destination": "{VORNA_PATH}/D"})", "/ed/R"},
      {R"({"renameTo": "", "destination": "{VORNA_PATH}/D"})", "/ed/D"},
      {R"({"renameTo": 4, "destination": "{VORNA_PATH}/D"})", "/ed/D"},
      {R"({"destination": "{VORNA_PATH}/../Shared"})", "/Shared"},
      {R"({"destination": "{VORNA_PATH}"})", "/ed"},
      {R"({"renameTo": "", "destination": ""})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["destination"])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(module_disk_path("/ed", *quarn_store::parse_json(c.record)), c.folder) << c.record;
  }
}

TEST(SetSelected, KeepsThePlaceOfAnExistingKeyAndAppendsANewOne) {
  Json record = *quarn_store::parse_json(R"({"id": "a", "selected": false, "parent": ""})");
  set_selected(record, true);
  EXPECT_EQ(quarn_store::to_json_text(record), R"({"id":"a","selected":true,"parent":""})");
  Json bare = *quarn_store::parse_json(R"({"id": "a"})");
  set_selected(bare, false);
  EXPECT_EQ(quarn_store::to_json_text(bare), R"({"id":"a","selected":false})");
  Json text = "x";
  set_selected(text, true);
  EXPECT_EQ(text, "x");
}

TEST(ModuleParents, LaterRecordsOfAnIdWin) {
  const Json records = *quarn_store::parse_json(
      R"([{"id": "a", "parent": "p"}, {"id": "b", "parent": ""}, {"parent": "q"}, 3, {"id": "a", "parent": "r"}])");
  EXPECT_EQ(module_parents(records), (std::map<std::string, std::string>{{"", "q"}, {"a", "r"}}));
}

// One detection case: the folders and files made under a fresh editor
// folder (names ending in ".po" or ".txt" are files), the records, and the
// ids that end up selected, in record order.
struct DetectionCase {
  std::string_view name;
  std::vector<std::string_view> made;
  std::string_view records;
  std::vector<std::string> selected;
};

std::vector<std::string> detect(const DetectionCase& c, const foundation_testing::TempDir& root) {
  const std::filesystem::path editor = root / "editor";
  std::filesystem::create_directories(editor);
  for (std::string_view made : c.made) {
    if (made.ends_with(".po") || made.ends_with(".txt")) {
      root.write_file("editor/" + std::string(made), "x");
    } else {
      std::filesystem::create_directories(editor / made);
    }
  }
  Json records = *quarn_store::parse_json(c.records);
  detect_installed_modules(editor.native(), records);
  std::vector<std::string> selected;
  for (const Json& record : records) {
    if (!record.is_object()) continue;
    const Json* flag = quarn_store::find_member(record, "selected");
    EXPECT_TRUE(flag != nullptr && flag->is_boolean()) << c.name;
    if (flag != nullptr && flag->is_boolean() && flag->get<bool>()) selected.push_back(record["id"]);
  }
  return selected;
}

TEST(DetectInstalledModules, CasesOnRealEditorFolders) {
  const DetectionCase cases[] = {
      {"a present module folder",
       {"Editor/Data/PlaybackEngines/AndroidPlayer"},
       R"([{"id": "android", "destination": "{VORNA_PATH}/Editor/Data/PlaybackEngines/AndroidPlayer"},
           {"id": "missing", "destination": "{VORNA_PATH}/Editor/Data/PlaybackEngines/Gone", "selected": true}])",
       {"android"}},
      {"an empty renameTo falls back to destination; no folder at all is not present",
       {"D"},
       R"([{"id": "a", "renameTo": "", "destination": "{VORNA_PATH}/D"}, {"id": "b"},
           {"id": "c", "renameTo": "", "destination": ""}])",
       {"a"}},
      {"the placeholder in the middle and a leading slash land under the editor folder",
       {"Editor/Data/X", "Y"},
       R"([{"id": "x", "destination": "/Editor{VORNA_PATH}/Data/X"}, {"id": "y", "destination": "/Y"}])",
       {"x", "y"}},
      {"a folder two records share proves neither",
       {"Editor/Data/Shared"},
       R"([{"id": "a", "destination": "{VORNA_PATH}/Editor/Data/Shared"},
           {"id": "b", "renameTo": "{VORNA_PATH}/Editor/Data/Shared/"}])",
       {}},
      {"a folder that holds another record's folder proves nothing",
       {"Editor/Data/Outer/Inner"},
       R"([{"id": "outer", "destination": "{VORNA_PATH}/Editor/Data/Outer"},
           {"id": "inner", "destination": "{VORNA_PATH}/Editor/Data/Outer/Inner"}])",
       {"inner"}},
      {"a parent whose sub-module stays selected is selected again",
       {"Editor/Data/Outer/Inner"},
       R"([{"id": "outer", "destination": "{VORNA_PATH}/Editor/Data/Outer"},
           {"id": "inner", "parent": "outer", "destination": "{VORNA_PATH}/Editor/Data/Outer/Inner"}])",
       {"outer", "inner"}},
      {"grandparents too, without a folder of their own",
       {"Editor/Data/Outer/Inner"},
       R"([{"id": "top"}, {"id": "outer", "parent": "top", "destination": "{VORNA_PATH}/Editor/Data/Outer"},
           {"id": "inner", "parent": "outer", "destination": "{VORNA_PATH}/Editor/Data/Outer/Inner"}])",
       {"top", "outer", "inner"}},
      {"a looping parent chain ends",
       {"A"},
       R"([{"id": "a", "parent": "b", "destination": "{VORNA_PATH}/A"}, {"id": "b", "parent": "a"},
           {"id": "c", "parent": "c"}])",
       {"a", "b"}},
      {"ios named by its own folder, without listing",
       {"Editor/Data/PlaybackEngines/iOSSupport"},
       R"([{"id": "ios", "destination": "{VORNA_PATH}/Editor/Data/PlaybackEngines/iOSSupport/"}])",
       {"ios"}},
      {"ios at the editor folder needs an iOSSupport entry in a probe folder",
       {"Editor/Data/PlaybackEngines/iOSSupport", "Editor/Data/PlaybackEngines/WebGL"},
       R"([{"id": "ios", "destination": "{VORNA_PATH}"}, {"id": "webgl", "destination": "{VORNA_PATH}"},
           {"id": "appletv", "destination": "{VORNA_PATH}/Editor"}])",
       {"ios"}},
      {"documentation in the data folder",
       {"Editor/Data/Documentation"},
       R"([{"id": "documentation", "destination": "{VORNA_PATH}"}])",
       {"documentation"}},
      {"variations: mono only without server in the name",
       {"Editor/Data/PlaybackEngines/LinuxStandaloneSupport/Variations/linux64_server_mono",
        "Editor/Data/PlaybackEngines/WindowsStandaloneSupport/Variations/win64_mono"},
       R"([{"id": "linux-mono", "destination": "{VORNA_PATH}/Editor/Data/PlaybackEngines/LinuxStandaloneSupport"},
           {"id": "linux-server", "destination": "{VORNA_PATH}/Editor/Data/PlaybackEngines/LinuxStandaloneSupport"},
           {"id": "windows-mono", "destination": "{VORNA_PATH}"},
           {"id": "windows-ru2dur", "destination": "{VORNA_PATH}"}])",
       {"linux-server", "windows-mono"}},
      {"languages: code.po or a folder named code, case-sensitive",
       {"Editor/Data/Localization/ja.po", "Editor/Data/Localization/ko", "Editor/Data/Localization/ZH-CN.po"},
       R"([{"id": "language-ja", "destination": "{VORNA_PATH}"}, {"id": "language-ko", "destination": "{VORNA_PATH}"},
           {"id": "language-zh-cn", "destination": "{VORNA_PATH}"}])",
       {"language-ja", "language-ko"}},
      {"ruled records keep their answer in a shared folder that holds another's",
       {"Editor/Data/PlaybackEngines/iOSSupport", "Editor/Data/PlaybackEngines/WebGLSupport", "Editor/Data/Documentation"},
       R"([{"id": "ios", "destination": "{VORNA_PATH}"}, {"id": "webgl", "destination": "{VORNA_PATH}"},
           {"id": "other", "destination": "{VORNA_PATH}/Editor/Data"}])",
       {"ios", "webgl", "other"}},
  };
  for (const auto& c : cases) {
    foundation_testing::TempDir root;
    EXPECT_EQ(detect(c, root), c.selected) << c.name;
  }
}

TEST(DetectInstalledModules, AFolderBesideTheEditorFolderCounts) {
  foundation_testing::TempDir root;
  std::filesystem::create_directories(root / "editor");
  std::filesystem::create_directories(root / "Shared");
  Json records = *quarn_store::parse_json(R"([{"id": "s", "destination": "{VORNA_PATH}/../Shared"}])");
  detect_installed_modules((root / "editor").native(), records);
  EXPECT_EQ(records[0]["selected"], true);
}

TEST(DetectInstalledModules, AMissingEditorFolderSelectsNothingAndLeavesOtherValuesAlone) {
  foundation_testing::TempDir root;
  Json records = *quarn_store::parse_json(
      R"([{"id": "a", "destination": "{VORNA_PATH}", "selected": true}, "text", 5, {"id": "b", "parent": "a"}])");
  detect_installed_modules((root / "nowhere").native(), records);
  EXPECT_EQ(quarn_store::to_json_text(records),
            R"([{"id":"a","destination":"{VORNA_PATH}","selected":false},"text",5,)"
            R"({"id":"b","parent":"a","selected":false}])");
}

TEST(DetectInstalledModules, AnEditorFolderOfInvalidBytesIsReadAsText) {
  foundation_testing::TempDir root;
  const std::string folder = (root / "ed\xff").native();
  Json records = *quarn_store::parse_json(R"([{"id": "a", "destination": "{VORNA_PATH}"}])");
  // The decoded text names another folder than the bytes; it is that one that counts.
  std::filesystem::create_directories(folder);
  detect_installed_modules(folder, records);
  EXPECT_EQ(records[0]["selected"], false);
  std::filesystem::create_directories(root / "ed\xef\xbf\xbd");
  detect_installed_modules(folder, records);
  EXPECT_EQ(records[0]["selected"], true);
}

}  // namespace
}  // namespace quarn_installs
