#include "quarn_projects/excluded_projects.hpp"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "conversions.hpp"
#include "log_lines.hpp"
#include "quarn_path_identity/node_path.hpp"
#include "quarn_projects/record.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/document_file.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/lock.hpp"

namespace quarn_projects {

using quarn_store::Json;

ProjectPathSet::ProjectPathSet(const std::vector<Project>& projects) {
  for (const auto& project : projects) insert(project.path);
}

void ProjectPathSet::insert(std::string_view path) {
  const auto key = excluded_projects::folder_key(path);
  if (auto identity = quarn_path_identity::identity_key(path)) {
    identities_.insert(std::move(*identity));
  } else {
    keys_without_identity_.insert(key);
  }
  all_keys_.insert(key);
}

bool ProjectPathSet::contains(std::string_view path) const {
  const auto key = excluded_projects::folder_key(path);
  if (auto identity = quarn_path_identity::identity_key(path)) {
    return identities_.contains(*identity) || keys_without_identity_.contains(key);
  }
  return all_keys_.contains(key);
}

void remove_folder_entries(std::vector<Json>& entries, std::string_view path) {
  std::erase_if(entries, [&](const Json& entry) {
    return entry.is_string() && excluded_projects::same_folder(entry.get_ref<const std::string&>(), path);
  });
}

}  // namespace quarn_projects

namespace quarn_projects::excluded_projects {
namespace {

std::filesystem::path document_file(const std::filesystem::path& config_dir) {
  return quarn_store::document_path(config_dir, kDocumentKey);
}

bool wrong_shape(const Json& value) {
  if (!value.is_object()) return true;
  const Json* data = quarn_store::find_member(value, "data");
  return data != nullptr && !data->is_array();
}

// Steps shared by adding and removing: the object to change (a damaged
// document set aside first) and its `data` entries.
std::expected<Json, ChainedError> start_object(const std::filesystem::path& config_dir, std::optional<Json> current) {
  if (current && wrong_shape(*current)) {
    if (auto moved = set_aside_corrupt_list(config_dir); !moved) return std::unexpected(std::move(moved.error()));
    current.reset();
  }
  Json object = current ? std::move(*current) : Json::object();
  if (!object.contains("schema_version")) quarn_store::set_member(object, "schema_version", "1");
  return object;
}

std::vector<Json> entries_of(const Json& object) {
  const Json* data = quarn_store::find_member(object, "data");
  if (data == nullptr) return {};
  return std::vector<Json>(data->begin(), data->end());
}

// One pass of the store's read-modify-write with a change that may fail
// with the component's own error.
std::expected<void, ChainedError> update_list(const std::filesystem::path& config_dir,
                                              const std::function<std::expected<Json, ChainedError>(std::optional<Json>)>& change) {
  std::optional<ChainedError> own;
  auto updated = quarn_store::update_document(config_dir, kDocumentKey, [&](std::optional<Json> current) -> quarn_store::ChangeResult {
    auto next = change(std::move(current));
    if (!next) {
      own = std::move(next.error());
      return std::unexpected(quarn_store::StoreError{quarn_store::StoreErrorKind::Change, own->text(), {}});
    }
    return std::optional<Json>(std::move(*next));
  });
  if (own) return std::unexpected(std::move(*own));
  if (!updated) return std::unexpected(detail::from_store(updated.error()));
  return {};
}

}  // namespace

std::string folder_key(std::string_view path) {
  std::string_view key = path;
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  if (key.empty() || key.back() == ':') return std::string(path);
  return std::string(key);
}

bool same_folder(std::string_view entry, std::string_view path) {
  ProjectPathSet set;
  set.insert(entry);
  return set.contains(path);
}

std::expected<void, ChainedError> set_aside_corrupt_list(const std::filesystem::path& config_dir) {
  const auto file = document_file(config_dir);
  const std::string stem = file.string() + ".corrupt-" + std::to_string(quarn_store::now_millis()) + "-";
  std::string target;
  for (unsigned counter = 0;; ++counter) {
    target = stem + std::to_string(counter);
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) break;
  }
  if (std::rename(file.c_str(), target.c_str()) != 0) {
    return std::unexpected(ChainedError(IoFailure::from_errno(errno))
                               .context("could not set the corrupt removed-projects list aside"));
  }
  if (detail::logging_on()) {
    detail::write_log(detail::kExcludedTarget,
                      "the removed-projects list was corrupt; kept it as a backup and started a fresh one");
  }
  return {};
}

std::expected<ProjectPathSet, ChainedError> read_excluded_folders(const std::filesystem::path& config_dir) {
  auto lock = quarn_store::lock_document(config_dir, kDocumentKey);
  if (!lock) return std::unexpected(detail::from_store(lock.error()));
  const auto read = quarn_store::read_document_file(document_file(config_dir));
  using Kind = quarn_store::DocumentRead::Kind;
  if (read.kind == Kind::Absent) return ProjectPathSet{};
  if (read.kind != Kind::Present || wrong_shape(read.value)) {
    if (auto moved = set_aside_corrupt_list(config_dir); !moved) return std::unexpected(std::move(moved.error()));
    return ProjectPathSet{};
  }
  ProjectPathSet set;
  for (const auto& entry : entries_of(read.value)) {
    if (entry.is_string()) set.insert(entry.get_ref<const std::string&>());
  }
  return set;
}

std::expected<void, ChainedError> record_exclusion(const std::filesystem::path& config_dir, std::string_view path) {
  return update_list(config_dir, [&](std::optional<Json> current) -> std::expected<Json, ChainedError> {
    auto object = start_object(config_dir, std::move(current));
    if (!object) return object;
    auto entries = entries_of(*object);
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const Json& entry) {
      return entry.is_string() && same_folder(entry.get_ref<const std::string&>(), path);
    });
    if (!listed) entries.emplace_back(std::string(path));
    quarn_store::set_member(*object, "data", Json(std::move(entries)));
    return object;
  });
}

std::expected<bool, ChainedError> clear_exclusion(const std::filesystem::path& config_dir, std::string_view path) {
  struct stat st {};
  if (::stat(document_file(config_dir).c_str(), &st) != 0) return false;
  auto set = read_excluded_folders(config_dir);
  if (!set) return std::unexpected(std::move(set.error()));
  if (!set->contains(path)) return false;
  bool removed = false;
  auto updated = update_list(config_dir, [&](std::optional<Json> current) -> std::expected<Json, ChainedError> {
    auto object = start_object(config_dir, std::move(current));
    if (!object) return object;
    auto entries = entries_of(*object);
    const auto before = entries.size();
    remove_folder_entries(entries, path);
    removed = entries.size() < before;
    quarn_store::set_member(*object, "data", Json(std::move(entries)));
    return object;
  });
  if (!updated) return std::unexpected(std::move(updated.error()));
  return removed;
}

}  // namespace quarn_projects::excluded_projects
