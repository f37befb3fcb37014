#include "quarn_projects/project_settings.hpp"

#include "conversions.hpp"
#include "quarn_projects/helpers.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects {

using quarn_store::Json;

std::optional<std::string> project_cli_args(std::string_view path) {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return std::nullopt;
  auto document = quarn_store::read_document_value(*dir, "projectsInfo");
  if (!document) return std::nullopt;
  const Json* project = quarn_store::find_member(*document, path);
  if (project == nullptr) return std::nullopt;
  const Json* args = quarn_store::find_member(*project, "cliArgs");
  if (args == nullptr || !args->is_string() || args->get_ref<const std::string&>().empty()) return std::nullopt;
  return args->get<std::string>();
}

Json with_project_cli_args(std::optional<Json> current, std::string_view path, std::string_view args) {
  Json document = current && current->is_object() ? std::move(*current) : Json::object();
  auto taken = quarn_store::swap_remove_member(document, path);
  Json project = taken && taken->is_object() ? std::move(*taken) : Json::object();
  quarn_store::set_member(project, "cliArgs", std::string(args));
  quarn_store::set_member(document, path, std::move(project));
  return document;
}

std::expected<void, ChainedError> set_project_cli_args(std::string_view path, std::string_view args) {
  auto dir = detail::config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  // Created private to the user, like the rest of the configuration directory.
  if (auto made = quarn_store::ensure_private_dir(*dir); !made) return std::unexpected(detail::from_store(made.error()));
  auto updated = quarn_store::update_document(*dir, "projectsInfo", [&](std::optional<Json> current) {
    return quarn_store::ChangeResult(with_project_cli_args(std::move(current), path, args));
  });
  if (!updated) return std::unexpected(detail::from_store(updated.error()));
  return {};
}

void project_sort_preferences(std::string_view sort_by, std::uint8_t direction) {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return;
  (void)quarn_store::update_document(*dir, "projectSortPreferences", [&](std::optional<Json> current) {
    return quarn_store::ChangeResult(merge_sort_preferences(std::move(current), sort_by, direction != 0));
  });
}

SortPreferences parse_project_sort_preferences(const std::optional<Json>& value) {
  SortPreferences out;
  if (!value || !value->is_object()) return out;
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const Json* member = quarn_store::find_member(*value, key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  };
  out.sortBy = text("sortBy");
  out.sortDirection = text("sortDirection");
  return out;
}

std::optional<std::array<std::optional<bool>, 9>> parse_project_table_preferences(const std::optional<Json>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  std::array<std::optional<bool>, 9> flags;
  for (std::size_t i = 0; i < kTablePreferenceKeys.size(); ++i) {
    const Json* member = quarn_store::find_member(*value, kTablePreferenceKeys[i]);
    if (member != nullptr && member->is_boolean()) flags[i] = member->get<bool>();
  }
  return flags;
}

Json apply_project_table_preferences(std::optional<Json> current, const ProjectTablePreferences& flags) {
  Json document = current && current->is_object() ? std::move(*current) : Json::object();
  for (std::size_t i = 0; i < kTablePreferenceKeys.size(); ++i) {
    quarn_store::set_member(document, kTablePreferenceKeys[i], flags[i] != 0);
  }
  return document;
}

std::expected<void, ChainedError> write_table_preferences(const std::filesystem::path& config_dir,
                                                          const ProjectTablePreferences& flags) {
  auto updated = quarn_store::update_document(config_dir, "projectTablePreferences", [&](std::optional<Json> current) {
    return quarn_store::ChangeResult(apply_project_table_preferences(std::move(current), flags));
  });
  if (!updated) return std::unexpected(detail::from_store(updated.error()));
  return {};
}

}  // namespace quarn_projects
