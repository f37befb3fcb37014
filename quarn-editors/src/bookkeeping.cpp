#include "quarn_editors/bookkeeping.hpp"

#include <algorithm>

#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editors/editor_list.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

using quarn_store::ChangeResult;
using quarn_store::Json;
using quarn_store::StoreError;

constexpr std::string_view kLogTarget = "quarn_editors::editors";

// The excluded-folders document with `schema_version` gone and `data` made an
// array, changed by `edit`.
template <typename Edit>
std::expected<void, StoreError> change_excluded(const std::filesystem::path& config_dir, Edit edit) {
  return quarn_store::update_document(config_dir, kExcludedEditorFoldersKey,
                                      [&](std::optional<Json> current) -> ChangeResult {
                                        Json document = current && current->is_object() ? std::move(*current)
                                                                                         : Json::object();
                                        quarn_store::swap_remove_member(document, "schema_version");
                                        Json data = Json::array();
                                        if (document.contains("data") && document["data"].is_array()) {
                                          data = std::move(document["data"]);
                                        }
                                        edit(data);
                                        quarn_store::set_member(document, "data", std::move(data));
                                        return document;
                                      });
}

template <typename Edit>
std::expected<void, StoreError> change_unsupported(const std::filesystem::path& config_dir, Edit edit) {
  if (auto made = quarn_store::ensure_private_dir(config_dir); !made) return made;
  return quarn_store::update_document(config_dir, kUnsupportedLocatedKey,
                                      [&](std::optional<Json> current) -> ChangeResult {
                                        std::vector<std::string> keys =
                                            string_list(current ? &*current : nullptr);
                                        edit(keys);
                                        Json list = Json::array();
                                        for (auto& key : keys) list.push_back(std::move(key));
                                        return list;
                                      });
}

void warn(std::string_view what, const StoreError& error) {
  foundation::log::warn(kLogTarget, std::string(what) + error.detail());
}

}  // namespace

std::expected<void, StoreError> exclude_editor_folder(const std::filesystem::path& config_dir,
                                                      std::string_view folder) {
  return change_excluded(config_dir, [&](Json& data) {
    const bool listed = std::any_of(data.begin(), data.end(), [&](const Json& element) {
      return element.is_string() && element.get_ref<const std::string&>() == folder;
    });
    if (!listed) data.push_back(std::string(folder));
  });
}

std::expected<void, StoreError> remove_excluded_folder(const std::filesystem::path& config_dir,
                                                       std::string_view folder) {
  return change_excluded(config_dir, [&](Json& data) {
    Json kept = Json::array();
    for (Json& element : data) {
      if (!(element.is_string() && element.get_ref<const std::string&>() == folder)) kept.push_back(std::move(element));
    }
    data = std::move(kept);
  });
}

void clear_excluded_folder(const std::filesystem::path& folder) {
  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) {
    log_clear_excluded_failed(config_dir.error());
    return;
  }
  if (auto cleared = remove_excluded_folder(*config_dir, foundation::lossy_utf8_per_byte(folder.native())); !cleared) {
    log_clear_excluded_failed(cleared.error());
  }
}

std::vector<std::string> unsupported_located_editors(const std::filesystem::path& config_dir) {
  const auto document = quarn_store::read_document_value(config_dir, kUnsupportedLocatedKey);
  return string_list(document ? &*document : nullptr);
}

std::expected<void, StoreError> mark_located_unsupported(const std::filesystem::path& config_dir,
                                                         std::string_view key) {
  const auto listed = unsupported_located_editors(config_dir);
  if (std::find(listed.begin(), listed.end(), key) != listed.end()) return {};
  return change_unsupported(config_dir, [&](std::vector<std::string>& keys) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
  });
}

std::expected<void, StoreError> clear_located_unsupported(const std::filesystem::path& config_dir,
                                                          std::string_view key) {
  const auto listed = unsupported_located_editors(config_dir);
  if (std::find(listed.begin(), listed.end(), key) == listed.end()) return {};
  return change_unsupported(config_dir, [&](std::vector<std::string>& keys) { std::erase(keys, std::string(key)); });
}

void log_clear_excluded_failed(const StoreError& error) { warn("could not clear the excluded-editor folder: ", error); }

void log_drop_missing_failed(const StoreError& error) { warn("could not drop the missing located record: ", error); }

void log_superseded_removal_failed(std::string_view version, const StoreError& error) {
  warn("could not remove located editors superseded by " + std::string(version) + ": ", error);
}

}  // namespace quarn_editors
