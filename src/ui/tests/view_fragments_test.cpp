#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/ui/settings/panes/projects.hpp"
#include "quarn_zeph/ui/templates.hpp"

namespace quarn_zeph::ui {
namespace {

TEST(EditorVersionShortForm, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"6000.0.23f1", "6.0"}, {"7000.1.0a1", "7.1"}, {"2022.3.5f1", "2022.3"}, {"6500.2.1f1", "6500.2"},
      {"6000", "6.0"},        {"abc", "abc.0"},      {".5", ".5"},             {"+6000.1", "6.1"},
      {"0.1.0", "0.1"},       {"6000.", "6."},       {"99999999999999999999000.1", "99999999999999999999000.1"},
  };
  for (const auto& [version, short_form] : cases)
    EXPECT_EQ(templates::download::format_editor_version_short(version), short_form) << version;
}

TEST(EditorVersionOptions, QueryMatchesTheLabelInAnyCase) {
  quarn_i18n::set_current_locale_index(quarn_i18n::kEnglish);
  const std::vector<std::string> all = {"6000.0.23f1", "2022.3.5f1", "6000.1.0b2", "2021.3.1f1"};
  struct Case {
    std::string query;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"", all},
      {"VORNA 6", {"6000.0.23f1", "6000.1.0b2"}},
      {"2022.3", {"2022.3.5f1"}},
      {"(2021", {"2021.3.1f1"}},
      {"B2", {"6000.1.0b2"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> versions = all;
    templates::grid::filter_editor_version_options(versions, c.query);
    EXPECT_EQ(versions, c.kept) << c.query;
  }
}

TEST(RemoveTagLabel, FillsTheTag) {
  quarn_i18n::set_current_locale_index(quarn_i18n::kEnglish);
  EXPECT_EQ(settings::panes::projects::remove_tag_label("client work"), "Remove client work");
}

}  // namespace
}  // namespace quarn_zeph::ui
