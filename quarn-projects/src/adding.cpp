#include "quarn_projects/adding.hpp"

#include <cerrno>
#include <mutex>

#include <sys/stat.h>

#include "conversions.hpp"
#include "log_lines.hpp"
#include "foundation/utf8.hpp"
#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/excluded_projects.hpp"
#include "quarn_projects/folder_checks.hpp"
#include "quarn_projects/folder_facts.hpp"
#include "quarn_projects/helpers.hpp"
#include "quarn_projects/loading.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_projects/record_updates.hpp"
#include "quarn_projects/settings_asset.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/redact.hpp"
#include "seam_slots.hpp"
#include "text.hpp"

namespace quarn_projects {

namespace qpr = quarn_project_registry;
using quarn_store::Json;

namespace {

class FallbackResolver final : public ArchitectureResolver {
 public:
  std::string architecture_for(std::string_view, const std::optional<std::string>&,
                               const std::optional<std::string>& hint) override {
    return fallback_architecture(hint);
  }
};

struct ResolverSlot {
  std::mutex mutex;
  ArchitectureResolverFactory factory;
};

ResolverSlot& resolver_slot() {
  static ResolverSlot slot;
  return slot;
}

void log_plain(std::string_view what, const ChainedError& error) {
  if (detail::logging_on()) detail::write_log(detail::kProjectsTarget, std::string(what) + error.full_text());
}

void log_redacted(std::string_view what, const ChainedError& error) {
  if (detail::logging_on()) {
    detail::write_log(detail::kProjectsTarget, std::string(what) + quarn_store::redact(error.full_text()));
  }
}

// The title: the last component (trailing separators ignored), or the
// whole text when there is none.
std::string title_of(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  const auto last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || trimmed == "/") return std::string(path);
  return foundation::lossy_utf8_per_byte(last);
}

std::string containing_folder_of(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos || trimmed == "/") return {};
  auto parent = trimmed.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return foundation::lossy_utf8_per_byte(parent.empty() ? std::string_view("/") : parent);
}

Json new_record(std::string_view path, std::string_view version, std::string_view architecture, bool created,
                const std::optional<std::string>& changeset, const VcsCloudBinding& binding) {
  Json record = Json::object();
  const std::string title = title_of(path);
  quarn_store::set_member(record, "title", title);
  quarn_store::set_member(record, "lastModified", now_millis());
  quarn_store::set_member(record, "isCustomEditor", false);
  quarn_store::set_member(record, "path", std::string(path));
  quarn_store::set_member(record, "containingFolderPath", containing_folder_of(path));
  quarn_store::set_member(record, "version", std::string(version));
  quarn_store::set_member(record, "architecture", architecture.empty() ? std::string("unknown") : std::string(architecture));
  quarn_store::set_member(record, "isFavorite", false);
  quarn_store::set_member(record, "cloudEnabled", read_cloud_enabled_flag(path));
  if (created) quarn_store::set_member(record, "projectName", title);
  quarn_store::set_member(record, "hasCustomDisplayName", false);
  if (changeset) quarn_store::set_member(record, "changeset", *changeset);
  for (auto& [key, value] : binding_fields(binding)) quarn_store::set_member(record, key, std::move(value));
  return record;
}

Json record_from_version(std::string_view path, const ProjectVersionFile& facts, const VcsCloudBinding& binding,
                         ArchitectureResolver& resolver) {
  const std::string version = facts.editor_version.value_or("");
  const auto architecture = resolver.architecture_for(version, facts.revision, std::nullopt);
  return new_record(path, version, architecture, false, facts.revision, binding);
}

// A new row, or one that replaces whatever row the path has.
enum class RowWrite { Insert, Replace };

std::expected<void, ChainedError> write_row(Connection& connection, std::string_view path, const Json& record,
                                            RowWrite how) {
  const std::string data = quarn_store::to_json_text(record);
  auto written = how == RowWrite::Insert ? qpr::insert_row(connection, path, data, now_millis())
                                         : qpr::replace_row(connection, path, data, now_millis());
  if (!written) return std::unexpected(ChainedError(written.error()));
  return {};
}

// The insert lost to a row of the same path (primary key refusal).
bool is_duplicate_key(const ChainedError& error) {
  const SqliteFailure* failure = error.find<SqliteFailure>();
  return failure != nullptr && failure->extended_code == foundation::sqlite::result_code::ConstraintPrimaryKey;
}

// Shared by the insert and the replacing write: clear the exclusion, write,
// and on failure either accept a row another writer added or put the
// exclusion back.
std::expected<void, ChainedError> write_new_row(const std::filesystem::path& dir, Connection& connection,
                                                std::string_view path, const Json& record, RowWrite how) {
  bool existed_before = false;
  if (auto reader = qpr::open_registry_read_only(dir)) existed_before = row_exists(*reader, path);
  auto cleared = excluded_projects::clear_exclusion(dir, path);
  if (!cleared) return std::unexpected(removed_list_unavailable("could not clear the project's removal", cleared.error()));
  auto written = write_row(connection, path, record, how);
  if (written) return {};
  // Only "the row is there now" (another writer won the race) counts as
  // success; every other failure is reported. When the row was already
  // there before this write began, the other writer's add is the one that
  // happened, and this one is told so; that holds only for a refusal on
  // the key: any other failure (a busy database, a replacing write that
  // failed over an existing row) is reported as itself below.
  if (auto reader = qpr::open_registry_read_only(dir); reader && row_exists(*reader, path)) {
    if (!existed_before) return {};
    if (is_duplicate_key(written.error())) {
      return std::unexpected(ChainedError::message("project is already in the registry"));
    }
  }
  if (*cleared) {
    if (auto restored = excluded_projects::record_exclusion(dir, path); !restored) {
      log_redacted("could not restore the project's removal after a failed add: ", restored.error());
    }
  }
  return written;
}

std::expected<void, ChainedError> add_read_record(std::string_view path, const Json& record,
                                                  const VcsCloudBinding& binding) {
  if (auto inserted = insert_project(path, record); !inserted) return inserted;
  if (auto refreshed = project_refresh::refresh_project_at(path); !refreshed) {
    log_plain("project refresh after add failed: ", refreshed.error());
  }
  apply_handed_cloud_ids(path, binding);
  return {};
}

}  // namespace

std::string fallback_architecture(const std::optional<std::string>& hint) {
  if (hint && !hint->empty() && *hint != "unknown") return *hint;
  return "unknown";
}

bool detail::fill_architecture_resolver(ArchitectureResolverFactory factory) {
  std::lock_guard lock(resolver_slot().mutex);
  if (resolver_slot().factory) return false;
  resolver_slot().factory = std::move(factory);
  return true;
}

std::unique_ptr<ArchitectureResolver> make_architecture_resolver() {
  ArchitectureResolverFactory factory;
  {
    std::lock_guard lock(resolver_slot().mutex);
    factory = resolver_slot().factory;
  }
  if (factory) {
    if (auto resolver = factory()) return resolver;
  }
  return std::make_unique<FallbackResolver>();
}

std::expected<Json, ChainedError> read_project_folder_lenient(std::string_view path, const VcsCloudBinding& binding) {
  const std::filesystem::path folder{std::string(path)};
  struct stat st {};
  const bool assets_dir = ::stat((folder / "Assets").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const bool version_missing =
      ::stat((folder / "ProjectSettings" / "ProjectVersion.txt").c_str(), &st) != 0 && errno == ENOENT;
  ProjectVersionFile facts;
  if (!(version_missing && assets_dir)) {
    auto read = read_version_file(path);
    if (!read) return std::unexpected(std::move(read.error()));
    facts = std::move(*read);
  }
  auto resolver = make_architecture_resolver();
  return record_from_version(path, facts, binding, *resolver);
}

std::expected<Json, ChainedError> read_project_folder(std::string_view path, const VcsCloudBinding& binding,
                                                      ArchitectureResolver& resolver) {
  auto read = read_version_file(path);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!read->editor_version) return std::unexpected(ChainedError::message("ProjectVersion.txt has no valid m_EditorVersion"));
  return record_from_version(path, *read, binding, resolver);
}

std::expected<void, ChainedError> insert_project_row(Connection& connection, std::string_view path, const Json& record) {
  return write_row(connection, path, record, RowWrite::Insert);
}

std::expected<void, ChainedError> insert_project(std::string_view path, const Json& record) {
  auto dir = detail::config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto connection = open_project_registry(*dir);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (row_exists(*connection, path) || find_project(path)) {
    return std::unexpected(ChainedError::message("project is already in the registry"));
  }
  return write_new_row(*dir, *connection, path, record, RowWrite::Insert);
}

std::expected<void, ChainedError> add_project(std::string_view path, const VcsCloudBinding& binding) {
  auto record = read_project_folder_lenient(path, binding);
  if (!record) return std::unexpected(std::move(record.error()));
  return add_read_record(path, *record, binding);
}

std::expected<void, ChainedError> add_project_at(std::string_view path) {
  if (auto refused = validate_project_folder(path)) return std::unexpected(ChainedError(*refused));
  std::optional<std::string> registered;
  if (is_registered(path)) {
    registered = std::string(path);
  } else {
    registered = find_project(path);
  }
  if (!registered) {
    const VcsCloudBinding none;
    auto record = read_project_folder_lenient(path, none);
    if (!record) return std::unexpected(std::move(record.error()));
    return add_read_record(path, *record, none);
  }
  const auto stored = read_version_facts(*registered);
  auto folder = read_project_editor_version(path);
  const bool from_folder = folder.has_value();
  const std::optional<std::string> version = from_folder ? std::optional(folder->version) : stored.version;
  if (!version || version->empty()) return touch_last_modified(*registered);
  const std::optional<std::string> revision = from_folder ? folder->revision : stored.changeset;
  auto resolver = make_architecture_resolver();
  const auto architecture = resolver->architecture_for(*version, revision, stored.architecture);
  const auto changeset = from_folder ? ChangesetInfo::of(folder->revision) : ChangesetInfo::no_information();
  return record_project_open(*registered, *version, changeset, architecture);
}

std::expected<void, ChainedError> register_created_project(std::string_view path, std::string_view version,
                                                           const std::optional<std::string>& architecture,
                                                           const VcsCloudBinding& binding) {
  const Json record = new_record(path, version, architecture.value_or(""), true, std::nullopt, binding);
  auto dir = detail::config_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto connection = open_project_registry(*dir);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return write_new_row(*dir, *connection, path, record, RowWrite::Replace);
}

void apply_handed_cloud_ids(std::string_view path, const VcsCloudBinding& binding) {
  SettingsAssetFields asset;
  if (auto text = read_project_text_file(std::filesystem::path(std::string(path)) / "ProjectSettings" /
                                         "ProjectSettings.asset")) {
    asset = read_settings_asset_fields(*text);
  }
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  const auto project_id = given(binding.cloudProjectId) ? binding.cloudProjectId : asset.cloud_project_id;
  const auto organization_id = given(binding.organizationId) ? binding.organizationId : asset.organization_id;
  const auto corvane_id = given(binding.corvaneOrgId) ? binding.corvaneOrgId : organization_id;
  std::vector<KeyEdit> edits;
  if (project_id) edits.emplace_back("cloudProjectId", *project_id);
  if (organization_id) edits.emplace_back("organizationId", *organization_id);
  if (corvane_id) edits.emplace_back("corvaneOrgId", *corvane_id);
  if (edits.empty()) return;
  auto applied = [&]() -> std::expected<void, ChainedError> {
    auto connection = open_project_registry();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return set_project_fields(*connection, path, edits);
  }();
  if (!applied) log_plain("setting the handed cloud ids after add failed: ", applied.error());
}

std::expected<Project, ChainedError> preview_project_folder(std::string_view path) {
  if (auto refused = validate_project_folder(path)) return std::unexpected(ChainedError(*refused));
  auto record = read_project_folder_lenient(path, VcsCloudBinding{});
  if (!record) return std::unexpected(std::move(record.error()));
  auto project = read_project_record(std::move(*record));
  if (!project) return std::unexpected(ChainedError::message("the project folder could not be read as a project record"));
  project->path = std::string(path);
  return std::move(*project);
}

std::vector<std::string> project_folders_at(std::string_view location) {
  if (read_project_editor_version(location)) return {std::string(location)};
  auto listed = list_project_folders(location);
  if (!listed) return {};
  return std::move(*listed);
}

bool has_known_editor_version(std::string_view path) {
  const auto registered = find_project(path);
  if (!registered) return false;
  if (read_project_editor_version(path)) return true;
  const auto stored = read_version_facts(*registered);
  return stored.version && !stored.version->empty();
}

}  // namespace quarn_projects
