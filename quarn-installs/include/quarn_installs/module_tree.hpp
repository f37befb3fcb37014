#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_releases_core/model.hpp"

// The walks over a download's module tree that decide what a choice of
// modules stands for: a chosen module brings its hidden children, a chosen
// child its parent, and required hidden children come before their parent.
// The queue, planning, install execution and the modules page share them so
// that what is counted, downloaded and installed agrees.
namespace quarn_installs {

struct DownloadItem;

struct FlatModule {
  std::string id;
  std::optional<std::string> parent;
  std::optional<std::string> sync;
  bool hidden = false;
  friend bool operator==(const FlatModule&, const FlatModule&) = default;
};

using ModuleIdSet = std::set<std::string>;

const quarn_releases_core::model::Module* find_module(const std::vector<quarn_releases_core::model::Module>& tree,
                                                      std::string_view id);
void flatten_modules(const std::vector<quarn_releases_core::model::Module>& modules,
                     const std::optional<std::string>& parent, std::vector<FlatModule>& out);
std::vector<FlatModule> select_modules(const std::vector<FlatModule>& entries, const std::vector<std::string>& chosen);
ModuleIdSet module_id_closure(const std::vector<std::string>& chosen,
                              const std::vector<quarn_releases_core::model::Module>& tree);
std::pair<std::uint64_t, std::uint64_t> selection_sizes(const std::vector<quarn_releases_core::model::Module>& tree,
                                                        const std::vector<std::string>& chosen,
                                                        const ModuleIdSet& excluded);
std::vector<std::string> visible_selected_ids(const std::vector<quarn_releases_core::model::Module>& tree,
                                              const ModuleIdSet& selected, const ModuleIdSet& excluded);

ModuleIdSet queued_modules_fold(const std::vector<DownloadItem>& items, std::string_view version,
                                const std::optional<std::string>& architecture);
ModuleIdSet covered_modules_fold(const std::vector<DownloadItem>& items, std::string_view version,
                                 const std::optional<std::string>& architecture,
                                 const std::vector<quarn_releases_core::model::Module>& tree);
std::vector<std::pair<const DownloadItem*, ModuleIdSet>> item_module_sets(
    const std::vector<const DownloadItem*>& items, const std::vector<quarn_releases_core::model::Module>& tree);

}  // namespace quarn_installs
