#include "quarn_projects/loading.hpp"

#include <algorithm>

#include <sys/stat.h>

#include "conversions.hpp"
#include "log_lines.hpp"
#include "quarn_path_identity/node_path.hpp"
#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/helpers.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects {

namespace qpr = quarn_project_registry;
using quarn_store::Json;

namespace {

using Pairs = std::vector<std::pair<std::string, Json>>;

// Opens quarn.db read-only when it is a regular file that opens; none
// means the older list is the source.
std::optional<Connection> open_source(const std::filesystem::path& dir) {
  struct stat st {};
  const auto file = dir / qpr::kRegistryFileName;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto connection = qpr::open_registry_read_only(dir);
  if (!connection) return std::nullopt;
  return std::move(*connection);
}

Pairs legacy_pairs(const std::filesystem::path& dir) {
  auto legacy = read_legacy_projects(dir);
  if (legacy.kind != LegacyProjects::Kind::Entries) return {};
  return std::move(legacy.entries);
}

std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "number";
  }
}

}  // namespace

std::string title_from_key(std::string_view key) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= key.size()) {
    auto end = key.find('/', start);
    if (end == std::string_view::npos) end = key.size();
    const auto piece = key.substr(start, end - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = end + 1;
  }
  if (last.empty() || last == "..") return {};
  return std::string(last);
}

std::expected<std::vector<Project>, ChainedError> load_projects() {
  auto dir = detail::config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  Pairs input;
  bool use_legacy = true;
  if (auto connection = open_source(*dir)) {
    // The rows whose data is a JSON object, each parsed once.
    auto read = qpr::visit_project_rows(*connection, [&](qpr::ProjectRow&& row) {
      auto parsed = quarn_store::parse_json(row.data);
      if (parsed && parsed->is_object()) input.emplace_back(std::move(row.path), std::move(*parsed));
    });
    if (!read) return std::unexpected(ChainedError(std::move(read.error())));
    if (!input.empty()) {
      use_legacy = false;
    } else {
      const auto done = qpr::legacy_import_done(*connection);
      use_legacy = !(done && *done);
    }
  }
  if (use_legacy) input = legacy_pairs(*dir);

  std::vector<Project> projects;
  projects.reserve(input.size());
  for (auto& [key, value] : input) {
    const auto kind = json_kind(value);
    auto record = read_project_record(std::move(value));
    if (!record) {
      if (detail::logging_on()) {
        detail::write_log(detail::kProjectsTarget,
                          "project row skipped, not an object (found " + std::string(kind) + ")");
      }
      continue;
    }
    record->path = key;
    if (record->title.empty()) record->title = title_from_key(key);
    projects.push_back(std::move(*record));
  }
  std::stable_sort(projects.begin(), projects.end(), [](const Project& a, const Project& b) {
    return a.lastModified.value_or(0) > b.lastModified.value_or(0);
  });
  return projects;
}

std::optional<Json> read_project_value(std::string_view key) {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return std::nullopt;
  if (auto connection = open_source(*dir)) {
    auto data = qpr::select_row_data(*connection, key);
    if (data && *data) {
      const auto* text = std::get_if<std::string>(&**data);
      if (text == nullptr) return std::nullopt;
      auto parsed = quarn_store::parse_json(*text);
      if (!parsed || !parsed->is_object()) return std::nullopt;
      return std::move(*parsed);
    }
    const auto done = qpr::legacy_import_done(*connection);
    if (done && *done) return std::nullopt;
    auto any = qpr::has_any_row(*connection);
    if (any && *any) return std::nullopt;
  }
  for (auto& [name, value] : legacy_pairs(*dir)) {
    if (name == key) return std::move(value);
  }
  return std::nullopt;
}

std::optional<std::string> match_registered_path(const std::vector<std::string>& keys, std::string_view path) {
  for (const auto& key : keys) {
    if (key == path) return key;
  }
  const std::string resolved = quarn_path_identity::resolve(path);
  std::vector<std::string> resolved_keys;
  resolved_keys.reserve(keys.size());
  for (const auto& key : keys) {
    resolved_keys.push_back(quarn_path_identity::resolve(key));
    if (quarn_path_identity::same_path_text(resolved_keys.back(), resolved)) return key;
  }
  const std::string folded = quarn_path_identity::fold_lower(resolved);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (quarn_path_identity::fold_lower(resolved_keys[i]) != folded) continue;
    if (quarn_path_identity::same_node(path, keys[i], quarn_path_identity::CaseRule::Exact).matched) return keys[i];
  }
  return std::nullopt;
}

std::optional<std::string> find_project(std::string_view path) {
  auto projects = load_projects();
  if (!projects) return std::nullopt;
  return match_registered_path(project_paths(std::move(*projects)), path);
}

}  // namespace quarn_projects
