#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/ui/projects.hpp"

namespace quarn_zeph::ui::projects {
namespace {

TEST(CloudLinkEntry, VersionAndOpenState) {
  struct Case {
    bool open;
    std::optional<std::string> version;
    bool supported;
    bool unavailable;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, false, true},  {false, "2018.4.36f1", true, false}, {true, "2018.4.36f1", true, true},
      {false, "2018.4.35f1", false, true}, {false, "2018.4.36p2", true, false}, {false, "2019.1.0a1", true, false},
      {false, "2018.4.36b9", false, true}, {false, "not a version", false, true}, {false, "", false, true},
      {false, "6000.0.23f1", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rows::supports_cloud_link(c.version), c.supported) << c.version.value_or("(none)");
    EXPECT_EQ(rows::cloud_link_unavailable(c.open, c.version), c.unavailable) << c.version.value_or("(none)") << c.open;
  }
}

BranchSortKey key(std::optional<std::string> branch, std::string title) { return {std::move(branch), std::move(title)}; }

int sign(std::weak_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

TEST(CompareByBranch, PresentBranchesAndTitlesFirst) {
  const auto collator = make_collator("en");
  ASSERT_NE(collator, nullptr);
  const std::vector<const TextCollator*> collators = {collator.get(), nullptr};
  for (const TextCollator* used : collators) {
    EXPECT_EQ(sign(compare_by_branch(used, key("main", "Z"), key(std::nullopt, "A"))), -1);
    EXPECT_EQ(sign(compare_by_branch(used, key("main", "Z"), key("", "A"))), -1);
    EXPECT_EQ(sign(compare_by_branch(used, key(std::nullopt, "A"), key("", "A"))), 0);
    EXPECT_EQ(sign(compare_by_branch(used, key("dev", "Z"), key("main", "A"))), -1);
    // Equal branches fall to the titles; an empty title comes last.
    EXPECT_EQ(sign(compare_by_branch(used, key("main", "Alpha"), key("main", "Beta"))), -1);
    EXPECT_EQ(sign(compare_by_branch(used, key("main", ""), key("main", "Beta"))), 1);
    EXPECT_EQ(sign(compare_by_branch(used, key("main", "Same"), key("main", "Same"))), 0);
    EXPECT_EQ(sign(compare_by_branch(used, key("main", "Game"), key("main", "Game 2"))), -1);
  }
}

TEST(CompareByBranch, CollationAgainstBytes) {
  const auto collator = make_collator("en");
  ASSERT_NE(collator, nullptr);
  struct Case {
    std::string a;
    std::string b;
    int collated;  // sign of the collator's answer
    int bytes;     // sign of the byte-wise answer
  };
  const std::vector<Case> cases = {
      {"apple", "Banana", -1, 1},      // case does not outrank letters
      {"étude", "feature", -1, 1},     // an accent does not move a letter past the next one
      {"resume", "résumé", -1, -1},    // the plain letters first
      {"release/a", "Release/a", -1, 1},  // only case differs: lower case first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compare_by_branch(collator.get(), key(c.a, "t"), key(c.b, "t"))), c.collated) << c.a << " " << c.b;
    EXPECT_EQ(sign(compare_by_branch(nullptr, key(c.a, "t"), key(c.b, "t"))), c.bytes) << c.a << " " << c.b;
  }
}

TEST(LockedProjectPaths, OnlyPathsAnEditorHoldsAreAdded) {
  foundation_testing::TempDir temp;
  for (const char* name : {"Open/Temp", "Closed/Temp", "Plain"}) std::filesystem::create_directories(temp / name);
  const std::string open = (temp / "Open").string();
  const std::string closed = (temp / "Closed").string();
  const std::string plain = (temp / "Plain").string();

  std::set<std::string> locked{"/already/there"};
  dialogs::collect_locked_project_paths({closed, plain, (temp / "Missing").string()}, locked);
  EXPECT_EQ(locked, (std::set<std::string>{"/already/there"}));

  // Another process holds the editor's lock file, as a running editor does.
  foundation_testing::HeldProcess editor(
      {"flock", (temp / "Open" / "Temp" / "VornaLockfile").string(), "sh", "-c", "echo held; cat"});
  ASSERT_TRUE(editor.wait_for("held"));
  dialogs::collect_locked_project_paths({closed, open, plain}, locked);
  EXPECT_EQ(locked, (std::set<std::string>{"/already/there", open}));
}

TEST(PairPathsWithCheck, KeepsTheOrder) {
  const auto pairs = pair_paths_with_check({"/b/yes", "/a/no", "/c/yes", "/b/yes"},
                                           [](std::string_view path) { return path.ends_with("yes"); });
  const std::vector<std::pair<std::string, bool>> expected = {
      {"/b/yes", true}, {"/a/no", false}, {"/c/yes", true}, {"/b/yes", true}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(pair_paths_with_check({}, [](std::string_view) { return true; }).empty());
}

}  // namespace
}  // namespace quarn_zeph::ui::projects
