#include "quarn_store/dismissals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using Strings = std::vector<std::string>;

using Dismissals = quarn_testing::ConfigHomeTest;

TEST_F(Dismissals, Banners) {
  dismiss_banner("");
  EXPECT_FALSE(fs::exists(config()));
  dismiss_banner("gitLfsBannerDismissed_newProject");
  fs::last_write_time(document("dismissedBanners"), fs::file_time_type{});
  dismiss_banner("gitLfsBannerDismissed_newProject");  // rewritten all the same
  EXPECT_NE(fs::last_write_time(document("dismissedBanners")), fs::file_time_type{});
  EXPECT_EQ(read_file(document("dismissedBanners")), R"(["gitLfsBannerDismissed_newProject"])");

  put("dismissedBanners", R"(["A",5,"A","b"])");
  EXPECT_EQ(dismissed_banners(), (Strings{"A", "A", "b"}));
  fs::last_write_time(document("dismissedBanners"), fs::file_time_type{});
  undismiss_banners({"x", "B"});  // nothing matches: nothing written
  EXPECT_EQ(fs::last_write_time(document("dismissedBanners")), fs::file_time_type{});
  undismiss_banners({"A", "A"});
  EXPECT_EQ(read_file(document("dismissedBanners")), R"([5,"b"])");
  put("dismissedBanners", "{");
  undismiss_banners({"A"});
  EXPECT_EQ(read_file(document("dismissedBanners")), "{");

  add_removed_banner("promo");
  add_removed_banner("Promo");
  add_removed_banner(" promo");
  EXPECT_EQ(removed_banners(), (Strings{"promo", "Promo", " promo"}));
}

TEST_F(Dismissals, ProjectIssues) {
  EXPECT_TRUE(dismissed_project_issues().empty());
  put("dismissedProjectIssues", R"(["K",{"a":1}])");
  set_project_issue_dismissed("K", true);
  EXPECT_EQ(read_file(document("dismissedProjectIssues")), R"(["K"])");
  put("dismissedProjectIssues", R"(["K","L","K"])");
  set_project_issue_dismissed("K", false);
  EXPECT_EQ(read_file(document("dismissedProjectIssues")), R"(["L"])");
  clear_dismissed_project_issues();
  EXPECT_EQ(read_file(document("dismissedProjectIssues")), "[]");
}

TEST_F(Dismissals, EditorWarningLabelsThroughTheCache) {
  put("dismissedEditorWarningLabels", R"({"a":1})");
  EXPECT_TRUE(dismissed_editor_warning_labels().empty());
  dismiss_editor_warning_label("6000.0.1f1:beta");
  EXPECT_EQ(read_file(document("dismissedEditorWarningLabels")), R"(["6000.0.1f1:beta"])");
  EXPECT_EQ(dismissed_editor_warning_labels(), Strings{"6000.0.1f1:beta"});

  // Served from the cache: another process's change is seen only after a
  // change made here.
  put("dismissedEditorWarningLabels", R"(["other"])");
  EXPECT_EQ(dismissed_editor_warning_labels(), Strings{"6000.0.1f1:beta"});
  dismiss_editor_warning_label("x");
  EXPECT_EQ(dismissed_editor_warning_labels(), (Strings{"other", "x"}));
  clear_dismissed_editor_warning_labels();
  EXPECT_TRUE(dismissed_editor_warning_labels().empty());
  EXPECT_EQ(read_file(document("dismissedEditorWarningLabels")), "[]");

  // A change that cannot be written still clears the cache.
  quiesce_writes();
  put("dismissedEditorWarningLabels", R"(["from elsewhere"])");
  dismiss_editor_warning_label("y");
  EXPECT_EQ(dismissed_editor_warning_labels(), Strings{"from elsewhere"});
}

// Readers racing dismiss and clear, over many rounds: once the writers are
// done, the cached list is the file's list, never an older one.
TEST_F(Dismissals, AReaderRacingChangesNeverCachesTheOlderList) {
  for (int round = 0; round < 100; ++round) {
    std::atomic<bool> writing{true};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
      readers.emplace_back([&] {
        while (writing.load()) (void)dismissed_editor_warning_labels();
      });
    }
    // A cache kept empty sends the readers to the file while the change is
    // made (as another process's changes would, if this one forgot them).
    std::atomic<bool> emptying{true};
    std::thread emptier([&] {
      while (emptying.load()) forget_dismissed_editor_warning_labels(config().native());
    });
    if (round % 3 == 2) {
      clear_dismissed_editor_warning_labels();
    } else {
      dismiss_editor_warning_label("label " + std::to_string(round));
    }
    emptying.store(false);
    emptier.join();
    writing.store(false);
    for (auto& reader : readers) reader.join();
    Strings on_disk;
    if (auto value = read_document_value(config(), "dismissedEditorWarningLabels")) {
      for (const auto& element : *value) on_disk.push_back(element.template get<std::string>());
    }
    ASSERT_EQ(dismissed_editor_warning_labels(), on_disk) << "round " << round;
  }
}

TEST_F(Dismissals, NoConfigurationDirectory) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  dismiss_editor_warning_label("x");
  dismiss_banner("x");
  EXPECT_TRUE(dismissed_editor_warning_labels().empty());
  EXPECT_TRUE(dismissed_banners().empty());
}

}  // namespace
}  // namespace quarn_store
