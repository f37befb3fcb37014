#pragma once

// The downloads panel's plan of what to fetch: one request for the editor
// (when it comes too) and one per module, every parent before its children.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_installs/module_tree.hpp"

namespace quarn_zeph::ui::downloads_preflight {

struct ModuleDownloadRequest {
  std::string version;
  std::optional<std::string> module_id;  // none: the editor itself
  friend bool operator==(const ModuleDownloadRequest&, const ModuleDownloadRequest&) = default;
};

// Places `entry` after its parent (looked up in `expanded`, placed first when
// found), unless its id was placed already; an id counts as placed before
// its parents are visited, so a loop of parents ends.
void push_with_parents(const quarn_installs::FlatModule& entry, const std::vector<quarn_installs::FlatModule>& expanded,
                       std::set<std::string>& placed, std::vector<quarn_installs::FlatModule>& ordered);

// The requests for the selection over the release's flattened tree
// (quarn_installs::flatten_modules), in download order.
std::vector<ModuleDownloadRequest> plan_module_requests(std::string_view version,
                                                        const std::vector<quarn_installs::FlatModule>& entries,
                                                        const std::vector<std::string>& selected, bool include_editor);

}  // namespace quarn_zeph::ui::downloads_preflight
