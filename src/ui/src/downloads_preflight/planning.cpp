#include "quarn_zeph/ui/downloads_preflight.hpp"

#include <algorithm>

namespace quarn_zeph::ui::downloads_preflight {

using quarn_installs::FlatModule;

void push_with_parents(const FlatModule& entry, const std::vector<FlatModule>& expanded, std::set<std::string>& placed,
                       std::vector<FlatModule>& ordered) {
  if (!placed.insert(entry.id).second) return;
  if (entry.parent) {
    const auto parent = std::find_if(expanded.begin(), expanded.end(),
                                     [&](const FlatModule& candidate) { return candidate.id == *entry.parent; });
    if (parent != expanded.end()) push_with_parents(*parent, expanded, placed, ordered);
  }
  ordered.push_back(entry);
}

std::vector<ModuleDownloadRequest> plan_module_requests(std::string_view version, const std::vector<FlatModule>& entries,
                                                        const std::vector<std::string>& selected, bool include_editor) {
  const std::vector<FlatModule> expanded = quarn_installs::select_modules(entries, selected);
  std::set<std::string> placed;
  std::vector<FlatModule> ordered;
  for (const FlatModule& entry : expanded) push_with_parents(entry, expanded, placed, ordered);
  std::vector<ModuleDownloadRequest> requests;
  if (include_editor) requests.push_back({std::string(version), std::nullopt});
  for (const FlatModule& entry : ordered) requests.push_back({std::string(version), entry.id});
  return requests;
}

}  // namespace quarn_zeph::ui::downloads_preflight
