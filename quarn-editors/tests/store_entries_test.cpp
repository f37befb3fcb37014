#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quarn_editors/bookkeeping.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

Json json(std::string_view text) { return *quarn_store::parse_json(text); }

class StoreEntries : public foundation_testing::TempDirTest {
 protected:
  void write(std::string_view key, std::string_view text) {
    temp.write_file(std::string(key) + ".json", text);
  }
  std::string stored(std::string_view key) { return read_file(temp / (std::string(key) + ".json")); }
  std::string replaced(std::string text) {
    for (const auto& [name, value] : {std::pair{std::string("$T"), temp.path().string()}}) {
      for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    }
    return text;
  }
};

TEST(EntryPredicates, LocationsReadLeniently) {
  const Json odd_first = json(R"({"version":"1","location":[7,"/b/Editor/Vorna"]})");
  EXPECT_TRUE(entry_matches_location(odd_first, "/b/Editor/Vorna"));
  EXPECT_FALSE(is_superseded_at_location(odd_first, "/b/Editor/Vorna", "2"));
  EXPECT_EQ(entry_location(odd_first), std::optional<std::string>("/b/Editor/Vorna"));

  struct Case {
    const char* entry;
    bool superseded;  // at "/a" by version "2"
  };
  const Case cases[] = {
      {R"({"version":"1","location":"/a"})", true},
      {R"({"version":"2","location":"/a"})", false},
      {R"({"location":["/a","/b"]})", true},
      {R"({"version":3,"location":["/a"]})", true},
      {R"({"version":"1","location":["/b","/a"]})", false},
      {R"({"version":"1"})", false},
      {R"("/a")", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_superseded_at_location(json(c.entry), "/a", "2"), c.superseded) << c.entry;

  const Json entries = json(R"([{"location":"/a"},5,{"location":[7]},{"location":[7,"/c"]},{"location":{}}])");
  EXPECT_EQ(entry_locations(entries), (std::vector<std::string>{"/a", "/c"}));
}

TEST(EntryPredicates, EntriesWithoutModules) {
  const Json entries = json(R"([
    {"version":"1","location":"/a","modules":[]},
    {"version":"2","location":["/b"],"architecture":"","modules":{}},
    {"version":"3","location":"/c","modules":[{"id":"x"}]},
    {"version":"4"},
    {"version":5,"location":"/e"},
    {"version":"6","location":[7,"/f"],"architecture":"arm64","extra":true},
    "odd"])");
  const auto views = entries_without_modules(entries);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].version + "|" + views[0].architecture + "|" + views[0].location, "1|x86_64|/a");
  EXPECT_EQ(views[1].version + "|" + views[1].architecture + "|" + views[1].location, "2||/b");
  EXPECT_EQ(views[2].version + "|" + views[2].architecture + "|" + views[2].location, "6|arm64|/f");
  EXPECT_EQ(quarn_store::to_json_text(*views[2].entry),
            R"({"version":"6","location":[7,"/f"],"architecture":"arm64","extra":true})");
}

TEST_F(StoreEntries, ModuleFlagsFollowTheModulesFile) {
  temp.write_file("eds/6000.0.23f1/modules.json",
                  R"([{"id":"android","selected":false},{"id":"ios","selected":true},{"id":"docs"}])");
  // The first entry names the folder through a doubled separator.
  const std::string before = replaced(
      R"({"schema_version":"v2","data":[)"
      R"({"version":"6000.0.23f1","location":"$T/eds//6000.0.23f1/Editor/Vorna","modules":[)"
      R"({"id":"android","selected":true,"isInstalled":true},{"id":"ios","selected":true},)"
      R"({"id":"docs","selected":true},{"id":"web","selected":true},{"id":"ios","isInstalled":false}]},)"
      R"({"version":"2022.3.1f1","location":["$T/other/2022.3.1f1/Editor/Vorna"],"modules":[{"id":"android","selected":true}]}]})");
  write("editors-v2", before);
  ASSERT_TRUE(sync_entry_module_flags(temp.path(), temp / "eds" / "6000.0.23f1"));
  EXPECT_EQ(stored("editors-v2"),
            replaced(R"({"schema_version":"v2","data":[)"
                     R"({"version":"6000.0.23f1","location":"$T/eds//6000.0.23f1/Editor/Vorna","modules":[)"
                     R"({"id":"android","selected":false,"isInstalled":false},{"id":"ios","selected":true},)"
                     R"({"id":"docs","selected":true},{"id":"web","selected":true},{"id":"ios","isInstalled":true}]},)"
                     R"({"version":"2022.3.1f1","location":["$T/other/2022.3.1f1/Editor/Vorna"],"modules":[{"id":"android","selected":true}]}]})"));

  // In agreement now: the document is not rewritten (its spacing stays).
  const std::string spaced = replaced(
      R"({ "data": [ {"version":"6000.0.23f1","location":"$T/eds/6000.0.23f1/Editor/Vorna","modules":[{"id":"android","selected":false}]} ] })");
  write("editors-v2", spaced);
  ASSERT_TRUE(sync_entry_module_flags(temp.path(), temp / "eds" / "6000.0.23f1"));
  EXPECT_EQ(stored("editors-v2"), spaced);

  // A modules.json that is not an array changes nothing.
  temp.write_file("eds/6000.0.23f1/modules.json", R"({"id":"android"})");
  write("editors-v2", before);
  ASSERT_TRUE(sync_entry_module_flags(temp.path(), temp / "eds" / "6000.0.23f1"));
  EXPECT_EQ(stored("editors-v2"), before);
}

TEST_F(StoreEntries, DroppingTheLocatedRecordOfAKeptFailedInstall) {
  const fs::path folder = temp / "eds" / "6000.0.23f1";
  temp.write_file("eds/6000.0.23f1/Editor/Vorna", "");
  temp.write_file("elsewhere/6000.0.23f1/Editor/Vorna", "");
  struct Case {
    const char* name;
    std::string entries;
    std::string after;
  };
  const Case cases[] = {
      {"this folder's executable", R"({"version":"6000.0.23f1","location":["$T/eds/6000.0.23f1/Editor/Vorna"]})", ""},
      {"a vanished location", R"({"version":"6000.0.23f1","location":"$T/gone/6000.0.23f1/Editor/Vorna"})", ""},
      {"another existing install", R"({"version":"6000.0.23f1","location":"$T/elsewhere/6000.0.23f1/Editor/Vorna"})",
       R"({"version":"6000.0.23f1","location":"$T/elsewhere/6000.0.23f1/Editor/Vorna"})"},
      {"another architecture", R"({"version":"6000.0.23f1","architecture":"arm64","location":"$T/gone/Editor/Vorna"})",
       R"({"version":"6000.0.23f1","architecture":"arm64","location":"$T/gone/Editor/Vorna"})"},
  };
  for (const Case& c : cases) {
    write("editors-v2", replaced(R"({"schema_version":"v2","data":[)" + c.entries + "]}"));
    drop_missing_located_record(temp.path(), "6000.0.23f1", std::nullopt, folder);
    EXPECT_EQ(stored("editors-v2"), replaced(R"({"schema_version":"v2","data":[)" + c.after + "]}")) << c.name;
  }
}

TEST_F(StoreEntries, ExcludedFoldersAndUnsupportedMarks) {
  write("excludedEditorFolders", R"({"schema_version":1,"data":["/a",5]})");
  ASSERT_TRUE(exclude_editor_folder(temp.path(), "/b"));
  EXPECT_EQ(stored("excludedEditorFolders"), R"({"data":["/a",5,"/b"]})");
  ASSERT_TRUE(exclude_editor_folder(temp.path(), "/b"));
  EXPECT_EQ(stored("excludedEditorFolders"), R"({"data":["/a",5,"/b"]})");
  ASSERT_TRUE(remove_excluded_folder(temp.path(), "/a"));
  EXPECT_EQ(stored("excludedEditorFolders"), R"({"data":[5,"/b"]})");

  write("located-editor-unsupported-v1", R"({"k":1})");
  EXPECT_TRUE(unsupported_located_editors(temp.path()).empty());
  ASSERT_TRUE(mark_located_unsupported(temp.path(), "6000.0.23f1-x86_64"));
  EXPECT_EQ(stored("located-editor-unsupported-v1"), R"(["6000.0.23f1-x86_64"])");
  write("located-editor-unsupported-v1", R"([3,"6000.0.23f1-x86_64","6000.0.23f1-x86_64"])");
  ASSERT_TRUE(clear_located_unsupported(temp.path(), "2022.3.1f1-x86_64"));
  EXPECT_EQ(stored("located-editor-unsupported-v1"), R"([3,"6000.0.23f1-x86_64","6000.0.23f1-x86_64"])");
  ASSERT_TRUE(clear_located_unsupported(temp.path(), "6000.0.23f1-x86_64"));
  EXPECT_EQ(stored("located-editor-unsupported-v1"), "[]");
}

TEST_F(StoreEntries, ConcurrentMarksLeaveTheKeyOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] { ASSERT_TRUE(mark_located_unsupported(temp.path(), "6000.0.23f1-x86_64")); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stored("located-editor-unsupported-v1"), R"(["6000.0.23f1-x86_64"])");
}

}  // namespace
}  // namespace quarn_editors
