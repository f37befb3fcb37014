#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_editors/bookkeeping.hpp"
#include "quarn_editors/editor_list.hpp"
#include "quarn_editors/retired_root.hpp"
#include "quarn_editors/store_entries.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

Json json(std::string_view text) { return *quarn_store::parse_json(text); }

std::string view_text(const StoreEntryView& view) {
  return view.version + "|" + view.architecture + "|" + view.location;
}

class LocatedEntries : public foundation_testing::TempDirTest {
 protected:
  void write_list(std::string_view text) { temp.write_file("editors-v2.json", text); }
  std::string list() { return read_file(temp / "editors-v2.json"); }
};

TEST_F(LocatedEntries, UnreadableDocumentsGiveNoEntries) {
  const char* documents[] = {nullptr, "{", "[1,2]", R"({"data":{}})", R"({"schema_version":"v2"})", "\"x\""};
  for (const char* document : documents) {
    fs::remove(temp / "editors-v2.json");
    if (document != nullptr) write_list(document);
    EXPECT_TRUE(read_store_entries(temp.path()).empty()) << (document ? document : "(absent)");
    EXPECT_TRUE(located_store_entries(temp.path()).empty());
    EXPECT_FALSE(find_parsed_entry(temp.path(), "1", "x86_64"));
  }
}

TEST_F(LocatedEntries, ViewsOfTheEntries) {
  write_list(R"({"data":[
    5,
    {"version":1,"location":"/num"},
    {"version":"2"},
    {"version":"3","location":[5,"","/p"]},
    {"version":"4","location":"/empty-modules","modules":[]},
    {"version":"5","location":"/installed","modules":[{}]},
    {"version":"6","location":"/odd-arch","architecture":7,"modules":{}},
    {"version":"7","location":[],"architecture":"arm64"},
    {"version":"8","location":"/arm","architecture":"arm64","folderPath":"","revisionHash":"abc"}
  ]})");
  EXPECT_EQ(read_store_entries(temp.path()).size(), 9u);

  std::vector<std::string> located;
  for (const auto& view : located_store_entries(temp.path())) located.push_back(view_text(view));
  EXPECT_EQ(located, (std::vector<std::string>{"3|x86_64|", "4|x86_64|/empty-modules", "6|x86_64|/odd-arch",
                                               "8|arm64|/arm"}));

  const auto installed = find_parsed_entry(temp.path(), "5", "x86_64");
  ASSERT_TRUE(installed);
  EXPECT_EQ(quarn_store::to_json_text(*installed->entry),
            R"({"version":"5","location":"/installed","modules":[{}]})");
  EXPECT_FALSE(find_parsed_entry(temp.path(), "8", "x86_64"));
  EXPECT_FALSE(find_parsed_entry(temp.path(), "7", "arm64"));
  const auto arm = find_parsed_entry(temp.path(), "8", "arm64");
  ASSERT_TRUE(arm);
  EXPECT_EQ(entry_folder_path(*arm), std::nullopt);
  EXPECT_EQ(entry_revision_hash(*arm), std::optional<std::string>("abc"));

  for (const char* entry : {R"([1])", R"({"version":"1","location":{}})", R"({"version":"1","location":[5]})",
                            R"({"location":"/a"})"}) {
    EXPECT_FALSE(parse_store_entry(json(entry))) << entry;
  }
}

TEST_F(LocatedEntries, FindingAnEntryWithoutArchitectureAsX86) {
  write_list(R"({"data":[{"version":"2022.3.1f1 ","location":"/near"},
                         {"version":"2022.3.1f1","location":"/a","folderPath":"/f"}]})");
  const auto found = find_parsed_entry(temp.path(), "2022.3.1f1", "x86_64");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->location, "/a");
  EXPECT_EQ(entry_folder_path(*found), std::optional<std::string>("/f"));
}

TEST_F(LocatedEntries, RewritingOneLocatedRow) {
  const std::string before =
      R"({"schema_version":"v2","data":[{"version":"1","location":"/other"},)"
      R"({"version":"2","architecture":"arm64","location":["/e/Vorna"],"revisionHash":"old","manual":true},)"
      R"({"version":"2","location":"/x86"}]})";
  write_list(before);
  const Json modules = json(R"([{"id":"android","selected":true}])");

  auto update = update_located_row(temp.path(), "2", "arm64", "/e/Vorna", modules, "new");
  EXPECT_EQ(update.outcome, LocatedRowOutcome::Written) << (update.error ? update.error->text() : "");
  EXPECT_EQ(list(),
            R"({"schema_version":"v2","data":[{"version":"1","location":"/other"},)"
            R"({"version":"2","architecture":"arm64","location":["/e/Vorna"],"revisionHash":"new","manual":true,)"
            R"("modules":[{"id":"android","selected":true}]},{"version":"2","location":"/x86"}]})");

  update = update_located_row(temp.path(), "2", "x86_64", "/x86", Json::array(), std::nullopt);
  EXPECT_EQ(update.outcome, LocatedRowOutcome::Written);
  EXPECT_NE(list().find(R"({"version":"2","location":"/x86","modules":[]})"), std::string::npos) << list();

  struct Case {
    const char* name;
    std::optional<std::string> document;
    const char* location;
    LocatedRowOutcome outcome;
    const char* message;
  };
  const Case cases[] = {
      {"absent document", std::nullopt, "/a", LocatedRowOutcome::Gone, "no located-editor store to update"},
      {"not an object", "[]", "/a", LocatedRowOutcome::Gone, "no located-editor store to update"},
      {"data not an array", R"({"data":{}})", "/a", LocatedRowOutcome::Error, "the located-editor store is malformed"},
      {"entry removed", R"({"data":[{"version":"3","location":"/a"}]})", "/a", LocatedRowOutcome::Gone,
       "the located editor was removed"},
      {"architecture differs", R"({"data":[{"version":"2","architecture":"arm64","location":"/a"}]})", "/a",
       LocatedRowOutcome::Gone, "the located editor was removed"},
      {"located again", R"({"data":[{"version":"2","location":"/b"}]})", "/a", LocatedRowOutcome::Error,
       "the located editor was located again"},
      {"no location left", R"({"data":[{"version":"2","location":[]}]})", "/a", LocatedRowOutcome::Error,
       "the located editor was located again"},
  };
  for (const Case& c : cases) {
    fs::remove(temp / "editors-v2.json");
    if (c.document) write_list(*c.document);
    update = update_located_row(temp.path(), "2", "x86_64", c.location, modules, "r");
    EXPECT_EQ(update.outcome, c.outcome) << c.name;
    ASSERT_TRUE(update.error) << c.name;
    EXPECT_EQ(update.error->text(), c.message) << c.name;
    if (c.document) {
      EXPECT_EQ(list(), *c.document) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(temp / "editors-v2.json")) << c.name;
    }
  }
}

// The other process of the cross-process cases: it changes the store as a
// second copy of the program would, then ends.
void run_store_child(const fs::path& dir, std::string_view action) {
  const std::string filter = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                             std::string(".") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  auto result = foundation_testing::run_child(
      {.argv = {foundation_testing::self_executable(), "--gtest_filter=" + filter},
       .environment = std::vector<std::string>{"QUARN_STORE_CHILD_DIR=" + dir.string(),
                                               "QUARN_STORE_CHILD_ACTION=" + std::string(action)}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
}

// What the child does: "relocate" points version 2 at another folder,
// "forget" removes it, "keep" leaves the list alone, "mark" adds the
// unsupported key.
bool child_acted() {
  const char* dir = std::getenv("QUARN_STORE_CHILD_DIR");
  const char* action = std::getenv("QUARN_STORE_CHILD_ACTION");
  if (dir == nullptr || action == nullptr) return false;
  const std::string_view what = action;
  bool done = true;
  if (what == "relocate") {
    done = static_cast<bool>(quarn_store::write_document(
        dir, kEditorListKey, json(R"({"data":[{"version":"2","location":"/moved/Vorna"}]})")));
  } else if (what == "forget") {
    done = static_cast<bool>(forget_location(dir, "/e/Vorna"));
  } else if (what == "mark") {
    done = static_cast<bool>(mark_located_unsupported(dir, "6000.0.23f1-x86_64"));
  }
  if (!done) std::exit(3);
  return true;
}

TEST_F(LocatedEntries, ASecondProcessBetweenReadAndWrite) {
  if (child_acted()) return;
  struct Case {
    const char* action;
    LocatedRowOutcome outcome;
  };
  for (const Case& c : {Case{"keep", LocatedRowOutcome::Written}, Case{"forget", LocatedRowOutcome::Gone},
                        Case{"relocate", LocatedRowOutcome::Error}}) {
    write_list(R"({"data":[{"version":"2","location":"/e/Vorna"}]})");
    const auto seen = located_store_entries(temp.path());
    ASSERT_EQ(seen.size(), 1u);
    run_store_child(temp.path(), c.action);
    const std::string between = list();
    const auto update = update_located_row(temp.path(), seen[0].version, seen[0].architecture, seen[0].location,
                                           json(R"([{"id":"ios"}])"), std::nullopt);
    EXPECT_EQ(update.outcome, c.outcome) << c.action;
    if (c.outcome != LocatedRowOutcome::Written) {
      EXPECT_EQ(list(), between) << c.action;
    }
  }
}

TEST_F(LocatedEntries, ProcessesMarkingOneKeyLeaveItOnce) {
  if (child_acted()) return;
  write_list("{}");
  const std::string filter = "LocatedEntries.ProcessesMarkingOneKeyLeaveItOnce";
  std::vector<std::unique_ptr<foundation_testing::BackgroundChild>> children;
  for (int i = 0; i < 8; ++i) {
    children.push_back(std::make_unique<foundation_testing::BackgroundChild>(foundation_testing::ChildOptions{
        .argv = {foundation_testing::self_executable(), "--gtest_filter=" + filter},
        .environment = std::vector<std::string>{"QUARN_STORE_CHILD_DIR=" + temp.path().string(),
                                                "QUARN_STORE_CHILD_ACTION=mark"}}));
  }
  for (auto& child : children) {
    const auto result = child->wait(std::chrono::seconds(30));
    EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  }
  EXPECT_EQ(read_file(temp / "located-editor-unsupported-v1.json"), R"(["6000.0.23f1-x86_64"])");
}

TEST_F(LocatedEntries, FactsOfALocatedFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> metadata;
    std::optional<std::string> build_info;
    const char* version;
    const char* facts;  // $F is the folder
  };
  const std::string big_build_info = "ProductName: Vorna Big\n" + std::string(65537 - 23, 'x');
  const Case cases[] = {
      {"metadata name and revision", R"({"productName":"Vorna Meta","revisionHash":"r1"})", "ProductName: Info",
       "2022.3.1f1", R"({"productName":"Vorna Meta","folderPath":"$F","revisionHash":"r1"})"},
      {"empty metadata name falls to buildInfo", R"({"productName":"","revisionHash":""})",
       "ProductName: Vorna 6: LTS\n", "1", R"({"productName":"Vorna 6","folderPath":"$F"})"},
      {"empty value skipped, later lines read", "[1]", "ProductName:\r\nOther: x\n  ProductName :  Later  \r\n", "1",
       R"({"productName":"Later","folderPath":"$F"})"},
      {"no colon, whitespace value", std::nullopt, "ProductName Vorna\nProductName:   \n", "6000.0.1f1",
       R"({"productName":"","folderPath":"$F"})"},
      {"metadata not JSON, revision ignored", "{revisionHash", std::nullopt, "6000.1.0b3",
       R"({"productName":"Vorna 6 Beta","folderPath":"$F"})"},
      {"buildInfo too large", std::nullopt, big_build_info, "7000.0.1f1",
       R"({"productName":"Vorna 7","folderPath":"$F"})"},
  };
  for (const Case& c : cases) {
    foundation_testing::TempDir dir;
    const fs::path folder = dir / "Vorna-1";
    fs::create_directories(folder / "Editor");
    if (c.metadata) dir.write_file("Vorna-1/metadata.quarn.json", *c.metadata);
    if (c.build_info) dir.write_file("Vorna-1/Editor/buildInfo", *c.build_info);
    std::string expected = c.facts;
    expected.replace(expected.find("$F"), 2, folder.string());
    EXPECT_EQ(quarn_store::to_json_text(located_editor_facts(folder, folder / "Vorna", c.version)), expected)
        << c.name;
  }
  EXPECT_EQ(big_build_info.size(), 65537u);
  // A location without a parent has no buildInfo to read.
  EXPECT_EQ(quarn_store::to_json_text(located_editor_facts(temp.path(), "Vorna", "x.1.2")),
            R"({"productName":"Vorna","folderPath":")" + temp.path().string() + R"("})");
}

TEST(DefaultProductName, TheEdgesOfTheRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"2022.3.10f1", "Vorna"}, {"6000.0.0a2", "Vorna 6"}, {"6000.1.0b3", "Vorna 6 Beta"},
      {"6000.1", "Vorna 6"},    {"x.1.2", "Vorna"},        {"6000.0.0a1", "Vorna"},
  };
  for (const auto& [version, name] : cases) EXPECT_EQ(default_product_name(version), name) << version;
}

}  // namespace
}  // namespace quarn_editors
