#include "quarn_store/dismissals.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDismissedBanners = "dismissedBanners";
constexpr std::string_view kRemovedBanners = "removedBanners";
constexpr std::string_view kDismissedProjectIssues = "dismissedProjectIssues";
constexpr std::string_view kDismissedEditorWarningLabels = "dismissedEditorWarningLabels";

std::vector<std::string> read_list(const fs::path& directory, std::string_view key) {
  std::vector<std::string> list;
  const std::optional<Json> document = read_document_value(directory, key);
  if (!document || !document->is_array()) return list;
  for (const Json& element : *document) {
    if (element.is_string()) list.push_back(element.get<std::string>());
  }
  return list;
}

std::vector<std::string> read_list(std::string_view key) {
  const auto directory = app_config_dir();
  if (!directory) return {};
  return read_list(*directory, key);
}

std::optional<fs::path> made_config_dir() {
  auto directory = app_config_dir();
  if (!directory) return std::nullopt;
  std::error_code ignored;
  fs::create_directories(*directory, ignored);
  return std::move(*directory);
}

void append_id(std::string_view key, std::string_view id) {
  if (id.empty()) return;
  const auto directory = made_config_dir();
  if (!directory) return;
  (void)update_document(*directory, key, [&](std::optional<Json> current) -> ChangeResult {
    return append_unique_string(std::move(current), id);
  });
}

// The cached lists of the editor warning labels, per configuration
// directory, and the write generation of each directory.
struct LabelCache {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>, std::less<>> lists;
  std::map<std::string, std::uint64_t, std::less<>> generations;
};

LabelCache& label_cache() {
  static LabelCache cache;
  return cache;
}

}  // namespace

std::vector<std::string> dismissed_banners() { return read_list(kDismissedBanners); }

void dismiss_banner(std::string_view banner_id) { append_id(kDismissedBanners, banner_id); }

void undismiss_banners(const std::vector<std::string>& banner_ids) {
  if (banner_ids.empty()) return;
  const auto directory = app_config_dir();
  if (!directory) return;
  (void)update_document(*directory, kDismissedBanners, [&](std::optional<Json> current) -> ChangeResult {
    return remove_string(std::move(current), banner_ids);
  });
}

std::vector<std::string> removed_banners() { return read_list(kRemovedBanners); }

void add_removed_banner(std::string_view banner_id) { append_id(kRemovedBanners, banner_id); }

std::vector<std::string> dismissed_project_issues() { return read_list(kDismissedProjectIssues); }

void set_project_issue_dismissed(std::string_view issue_key, bool dismissed) {
  const auto directory = made_config_dir();
  if (!directory) return;
  (void)update_document(*directory, kDismissedProjectIssues, [&](std::optional<Json> current) -> ChangeResult {
    return set_string_membership(std::move(current), issue_key, dismissed);
  });
}

void clear_dismissed_project_issues() {
  const auto directory = made_config_dir();
  if (!directory) return;
  (void)write_document(*directory, kDismissedProjectIssues, Json::array());
}

std::vector<std::string> dismissed_editor_warning_labels() {
  const auto directory = app_config_dir();
  if (!directory) return {};
  const std::string& key = directory->native();
  LabelCache& cache = label_cache();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(cache.mutex);
    if (const auto cached = cache.lists.find(key); cached != cache.lists.end()) return cached->second;
    if (const auto found = cache.generations.find(key); found != cache.generations.end()) generation = found->second;
  }
  std::vector<std::string> list = read_list(*directory, kDismissedEditorWarningLabels);
  {
    std::lock_guard lock(cache.mutex);
    const auto found = cache.generations.find(key);
    // A change that landed while the file was read makes this list possibly
    // older than the file: hand it back, but do not keep it.
    if ((found == cache.generations.end() ? 0 : found->second) == generation) cache.lists[key] = list;
  }
  return list;
}

void dismiss_editor_warning_label(std::string_view label_key) {
  const auto directory = made_config_dir();
  if (!directory) return;
  (void)update_document(*directory, kDismissedEditorWarningLabels, [&](std::optional<Json> current) -> ChangeResult {
    return add_to_string_list(std::move(current), label_key);
  });
  forget_dismissed_editor_warning_labels(directory->native());
}

void clear_dismissed_editor_warning_labels() {
  const auto directory = made_config_dir();
  if (!directory) return;
  (void)write_document(*directory, kDismissedEditorWarningLabels, Json::array());
  forget_dismissed_editor_warning_labels(directory->native());
}

void forget_dismissed_editor_warning_labels(const std::string& config_dir) {
  LabelCache& cache = label_cache();
  std::lock_guard lock(cache.mutex);
  ++cache.generations[config_dir];
  if (const auto cached = cache.lists.find(config_dir); cached != cache.lists.end()) cache.lists.erase(cached);
}

}  // namespace quarn_store
