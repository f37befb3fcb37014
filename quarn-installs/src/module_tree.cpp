#include "quarn_installs/module_tree.hpp"

#include <algorithm>

#include "quarn_installs/queue.hpp"

namespace quarn_installs {
namespace {

using quarn_releases_core::model::Module;

std::vector<FlatModule> flatten_all(const std::vector<Module>& tree) {
  std::vector<FlatModule> entries;
  flatten_modules(tree, std::nullopt, entries);
  return entries;
}

const FlatModule* first_with_id(const std::vector<FlatModule>& entries, std::string_view id) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const FlatModule& e) { return e.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

void walk_visible(const std::vector<Module>& modules, const ModuleIdSet& selected, const ModuleIdSet& excluded,
                  std::vector<std::string>& out) {
  for (const auto& module : modules) {
    if (module.hidden) continue;
    if (selected.contains(module.id) && !excluded.contains(module.id)) out.push_back(module.id);
    walk_visible(module.subModules, selected, excluded, out);
  }
}

}  // namespace

const Module* find_module(const std::vector<Module>& tree, std::string_view id) {
  for (const auto& module : tree) {
    if (module.id == id) return &module;
    if (const auto* found = find_module(module.subModules, id)) return found;
  }
  return nullptr;
}

void flatten_modules(const std::vector<Module>& modules, const std::optional<std::string>& parent,
                     std::vector<FlatModule>& out) {
  for (const auto& module : modules) {
    FlatModule entry{.id = module.id, .parent = parent, .sync = std::nullopt, .hidden = module.hidden};
    if (module.hidden && module.required && parent) entry.sync = parent;
    out.push_back(std::move(entry));
    flatten_modules(module.subModules, module.id, out);
  }
}

std::vector<FlatModule> select_modules(const std::vector<FlatModule>& entries, const std::vector<std::string>& chosen) {
  const auto is_chosen = [&](std::string_view id) { return std::find(chosen.begin(), chosen.end(), id) != chosen.end(); };
  std::vector<FlatModule> picked;
  for (const auto& c : chosen) {
    const auto* entry = first_with_id(entries, c);
    if (entry == nullptr) continue;
    picked.push_back(*entry);
    for (const auto& h : entries) {
      if (h.hidden && h.parent == c && !is_chosen(h.id))
        picked.push_back(FlatModule{.id = h.id, .parent = c, .sync = h.sync, .hidden = true});
    }
  }
  std::vector<FlatModule> ordered;
  for (const auto& r : picked) {
    if (r.parent && first_with_id(picked, *r.parent) == nullptr) {
      if (const auto* parent = first_with_id(entries, *r.parent)) ordered.push_back(*parent);
    }
    for (const auto& s : entries) {
      if (s.sync == r.id) ordered.push_back(s);
    }
    ordered.push_back(r);
  }
  std::vector<FlatModule> result;
  std::set<std::string> seen;
  for (auto& entry : ordered) {
    if (seen.insert(entry.id).second) result.push_back(std::move(entry));
  }
  return result;
}

ModuleIdSet module_id_closure(const std::vector<std::string>& chosen, const std::vector<Module>& tree) {
  ModuleIdSet ids(chosen.begin(), chosen.end());
  if (!tree.empty()) {
    for (const auto& entry : select_modules(flatten_all(tree), chosen)) ids.insert(entry.id);
  }
  return ids;
}

std::pair<std::uint64_t, std::uint64_t> selection_sizes(const std::vector<Module>& tree,
                                                        const std::vector<std::string>& chosen,
                                                        const ModuleIdSet& excluded) {
  std::uint64_t download = 0;
  std::uint64_t installed = 0;
  for (const auto& entry : select_modules(flatten_all(tree), chosen)) {
    const auto* module = find_module(tree, entry.id);
    if (module == nullptr || excluded.contains(module->id)) continue;
    if (module->downloadSize) download += quarn_releases_core::digital_value_bytes(*module->downloadSize);
    if (module->installedSize) installed += quarn_releases_core::digital_value_bytes(*module->installedSize);
  }
  return {download, installed};
}

std::vector<std::string> visible_selected_ids(const std::vector<Module>& tree, const ModuleIdSet& selected,
                                              const ModuleIdSet& excluded) {
  std::vector<std::string> out;
  if (selected.empty()) return out;
  walk_visible(tree, selected, excluded, out);
  return out;
}

ModuleIdSet queued_modules_fold(const std::vector<DownloadItem>& items, std::string_view version,
                                const std::optional<std::string>& architecture) {
  ModuleIdSet ids;
  for (const auto& item : items) {
    if (!same_editor(item.version, item.architecture, version, architecture)) continue;
    const auto* request = std::get_if<ModulesRequest>(&item.request);
    if (request == nullptr || !item.reinstall || !item.state.active()) continue;
    ids.insert(request->module_ids.begin(), request->module_ids.end());
  }
  return ids;
}

ModuleIdSet covered_modules_fold(const std::vector<DownloadItem>& items, std::string_view version,
                                 const std::optional<std::string>& architecture, const std::vector<Module>& tree) {
  ModuleIdSet ids;
  for (const auto& item : items) {
    if (!same_editor(item.version, item.architecture, version, architecture)) continue;
    if (!(item.state.active() || item.waiting || item.paused)) continue;
    if (std::holds_alternative<TemplateRequest>(item.request)) continue;
    if (item.paused && std::holds_alternative<ModulesRequest>(item.request)) continue;
    const auto closure = module_id_closure(request_module_ids(item.request), tree);
    ids.insert(closure.begin(), closure.end());
  }
  return ids;
}

std::vector<std::pair<const DownloadItem*, ModuleIdSet>> item_module_sets(const std::vector<const DownloadItem*>& items,
                                                                          const std::vector<Module>& tree) {
  std::vector<std::pair<const DownloadItem*, ModuleIdSet>> out;
  for (const auto* item : items) {
    if (std::holds_alternative<TemplateRequest>(item->request)) {
      out.emplace_back(item, ModuleIdSet{});
    } else {
      out.emplace_back(item, module_id_closure(request_module_ids(item->request), tree));
    }
  }
  return out;
}

}  // namespace quarn_installs
