#include "quarn_projects/project_settings.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/state_loading/construction.hpp"
#include "velk_ui/theme.hpp"
#include "zeph/window.hpp"

namespace quarn_zeph::state_loading {

void load_projects_table_preferences(state::QuarnWindow& window_state) {
  state::Projects& projects = window_state.projects;
  const auto directory = quarn_store::app_config_dir();
  if (!directory) return;

  const auto sort = quarn_projects::parse_project_sort_preferences(
      quarn_store::read_document_value(*directory, "projectSortPreferences"));
  if (sort.sortBy) {
    if (auto column = state::projects_column_for_key(*sort.sortBy)) projects.projects_sort_column = *column;
  }
  // The stored direction maps onto the flag: ascending sets it.
  if (sort.sortDirection) projects.projects_sort_flag = *sort.sortDirection == "ascending";

  if (const auto columns = quarn_projects::parse_project_table_preferences(
          quarn_store::read_document_value(*directory, "projectTablePreferences"))) {
    for (std::size_t i = 0; i < columns->size(); ++i) {
      if ((*columns)[i]) projects.projects_columns[i] = *(*columns)[i];
    }
  }

  constexpr std::size_t kCurrentBranchColumn = 7;
  if (projects.projects_sort_column == state::ProjectsColumn::CurrentBranch &&
      !projects.projects_columns[kCurrentBranchColumn]) {
    projects.projects_sort_column = state::ProjectsColumn::LastModified;
    projects.projects_sort_flag = false;
    quarn_projects::project_sort_preferences(state::projects_column_key(state::ProjectsColumn::LastModified),
                                             projects.projects_sort_flag ? 1 : 0);
  }
}

std::uint8_t apply_theme(state::QuarnWindow& window_state, bool window_appearance_is_light) {
  std::uint8_t choice = 1;
  bool light = false;
  switch (window_state.settings.theme) {
    case state::Theme::System:
      light = window_appearance_is_light;
      choice = 2;
      break;
    case state::Theme::Light:
      light = true;
      choice = 0;
      break;
    case state::Theme::Dark:
      light = false;
      choice = 1;
      break;
  }
  velk_ui::theme::IS_LIGHT.store(light);
  window_state.settings.theme_choice = choice;
  return choice;
}

bool appearance_is_light(const zeph::window::Window& window) {
  return window.appearance == zeph::platform::WindowAppearance::Light ||
         window.appearance == zeph::platform::WindowAppearance::VibrantLight;
}

}  // namespace quarn_zeph::state_loading
