#include "quarn_projects/project_refresh.hpp"

#include "conversions.hpp"
#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/registry.hpp"

namespace quarn_projects::project_refresh {

std::atomic<std::uint64_t>& settings_edit_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

SettingsEditMap& settings_edit_map() {
  static SettingsEditMap map;
  return map;
}

namespace {

void record_edit(std::string_view project_path, std::uint64_t generation, SettingsEditKind kind) {
  auto& map = settings_edit_map();
  std::lock_guard lock(map.mutex);
  map.edits.insert_or_assign(std::string(project_path), SettingsEdit{generation, kind});
}

}  // namespace

void begin_settings_edit(std::string_view project_path, SettingsEditKind kind) {
  record_edit(project_path, settings_edit_generation().fetch_add(1) + 1, kind);
}

void invalidate_project_refresh(std::string_view project_path) {
  record_edit(project_path, settings_edit_generation().fetch_add(1) + 1, SettingsEditKind::Invalidated);
  settings_edit_generation().fetch_add(1);
}

std::expected<void, ChainedError> refresh_project_at(std::string_view project_path) {
  auto dir = detail::config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto connection = quarn_project_registry::open_registry_read_only(*dir);
  if (!connection) return std::unexpected(ChainedError(std::move(connection.error())));
  auto data = detail::select_row_data(*connection, project_path);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return std::unexpected(ChainedError::message(std::string(kNotInRegistry)));
  return {};
}

}  // namespace quarn_projects::project_refresh
