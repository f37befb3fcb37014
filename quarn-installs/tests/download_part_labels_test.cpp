#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_installs/queue.hpp"

namespace quarn_installs {
namespace {

using Labels = std::vector<std::string>;

TEST(DownloadPartLabels, EmptyLabelsNameTheEditorApplication) {
  struct Case {
    const char* what;
    Labels stored;
    bool is_template;
    Labels shown;
  };
  const Case cases[] = {
      {"editor download", {"", "Android Build Support"}, false, {"Editor application", "Android Build Support"}},
      {"template download", {"", "Android Build Support"}, true, {"", "Android Build Support"}},
      {"modules download", {"", ""}, false, {"Editor application", "Editor application"}},
      {"a single space is a label", {" "}, false, {" "}},
      {"nothing stored", {}, false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(download_part_labels(c.stored, c.is_template), c.shown) << c.what;
}

TEST(DownloadPartLabels, AStoredListIsShownThroughTheLabels) {
  DownloadItem item;
  item.request = EditorRequest{.version = "6000.0.1f1"};
  item.component_names = {"", "WebGL"};
  EXPECT_EQ(item.component_names_or_derived(), (Labels{"Editor application", "WebGL"}));
  ASSERT_EQ(item.planned_parts().size(), 2u);
  EXPECT_EQ(item.planned_parts().front().name, "Editor application");
}

// Runs inside a copy of this program that has a French bundle beside it.
TEST(DownloadPartLabelsInFrenchCopy, EachEmptyLabelIsLookedUpInTheCurrentLanguage) {
  if (std::getenv("QUARN_PART_LABELS_COPY") == nullptr) GTEST_SKIP() << "runs inside the copy only";
  quarn_i18n::set_current_locale_index(3);  // fr
  EXPECT_EQ(download_part_labels({"", "Module"}, false), (Labels{"Application de l'éditeur", "Module"}));
  quarn_i18n::set_current_locale_index(quarn_i18n::kEnglish);
  EXPECT_EQ(download_part_labels({"", "Module"}, false), (Labels{"Editor application", "Module"}));
}

TEST(DownloadPartLabels, ALanguageSwitchChangesTheName) {
  foundation_testing::TempDir folder;
  std::filesystem::create_directories(folder / "bin");
  const auto copy = folder / "bin" / "labels_tests";
  std::filesystem::copy_file(foundation_testing::self_executable(), copy);
  folder.write_file("bin/assets/i18n/fr/download.json", R"({"EDITOR_APPLICATION": "Application de l'éditeur"})");
  const auto result = foundation_testing::run_child(
      {.argv = {copy.string(), "--gtest_filter=DownloadPartLabelsInFrenchCopy.*"},
       .environment = std::vector<std::string>{"QUARN_PART_LABELS_COPY=1", "PATH=/usr/bin:/bin",
                                               "HOME=" + (folder / "home").string()}});
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace quarn_installs
