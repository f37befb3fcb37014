#include <algorithm>
#include <cctype>

#include "clock.hpp"
#include "foundation/ascii.hpp"
#include "text.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_installs/queue.hpp"

namespace quarn_installs {
namespace {

std::string_view arch_or_default(const std::optional<std::string>& architecture) {
  return architecture ? std::string_view(*architecture) : std::string_view("X86_64");
}

bool is_editor(const DownloadItem& item) { return std::holds_alternative<EditorRequest>(item.request); }

void trigger(CancelFlag& slot) {
  if (auto flag = std::exchange(slot, nullptr)) flag->store(true);
}

// The module list a release offers for an architecture: its Linux download of
// that architecture (byte for byte), else its first download.
const std::vector<Module>* offered_modules(const Release& release, std::string_view architecture) {
  for (const auto& download : release.downloads) {
    if (download.platform == "LINUX" && download.architecture == architecture) return &download.modules;
  }
  return release.downloads.empty() ? nullptr : &release.downloads.front().modules;
}

}  // namespace

bool DownloadState::active() const {
  return kind == DownloadStateKind::Queued || kind == DownloadStateKind::Downloading ||
         kind == DownloadStateKind::Validating || kind == DownloadStateKind::Installing;
}

const std::vector<std::string>& request_module_ids(const DownloadRequest& request) {
  static const std::vector<std::string> none;
  if (const auto* editor = std::get_if<EditorRequest>(&request)) return editor->module_ids;
  if (const auto* modules = std::get_if<ModulesRequest>(&request)) return modules->module_ids;
  return none;
}

const std::string& request_version(const DownloadRequest& request) {
  return std::visit([](const auto& r) -> const std::string& { return r.version; }, request);
}

bool same_editor(std::string_view version_a, const std::optional<std::string>& arch_a, std::string_view version_b,
                 const std::optional<std::string>& arch_b) {
  return version_a == version_b && foundation::ascii_iequals(arch_or_default(arch_a), arch_or_default(arch_b));
}

std::vector<std::string> download_part_labels(const std::vector<std::string>& labels, bool is_template) {
  std::vector<std::string> shown;
  shown.reserve(labels.size());
  for (const auto& label : labels) {
    if (!label.empty() || is_template) {
      shown.push_back(label);
    } else {
      shown.push_back(quarn_i18n::translate("download:EDITOR_APPLICATION"));
    }
  }
  return shown;
}

std::vector<std::string> DownloadItem::component_names_or_derived() const {
  const auto* t = std::get_if<TemplateRequest>(&request);
  if (!component_names.empty()) return download_part_labels(component_names, t != nullptr);
  if (t != nullptr) return {t->item_display_name};
  std::vector<std::string> names;
  if (is_editor(*this)) names.push_back(quarn_i18n::translate("download:EDITOR_APPLICATION"));
  const auto& ids = request_module_ids(request);
  names.insert(names.end(), ids.begin(), ids.end());
  return names;
}

std::vector<DownloadPart> DownloadItem::planned_parts() const {
  DownloadState part_state;
  if (state.is(DownloadStateKind::Failed)) {
    part_state = state;
  } else if (state.is(DownloadStateKind::Cancelled)) {
    part_state.kind = DownloadStateKind::Cancelled;
  }
  std::vector<DownloadPart> planned;
  for (auto& name : component_names_or_derived()) planned.push_back(DownloadPart{.name = std::move(name), .state = part_state});
  return planned;
}

DownloadItem DownloadItem::group_snapshot(const DownloadItem& editor, const std::vector<const DownloadItem*>& related) {
  DownloadItem snapshot = editor;
  std::vector<const DownloadItem*> group{&editor};
  group.insert(group.end(), related.begin(), related.end());
  bool any_without_parts = false;
  for (const auto* member : group) any_without_parts = any_without_parts || member->parts.empty();
  for (const auto* member : related) {
    if (!member->install_context) continue;
    if (!snapshot.install_context) {
      snapshot.install_context = member->install_context;
      continue;
    }
    snapshot.install_context->first += member->install_context->first;
    snapshot.install_context->second += member->install_context->second;
    snapshot.install_context->third += member->install_context->third;
  }
  if (any_without_parts) {
    snapshot.parts.clear();
    for (const auto* member : group) {
      auto parts = member->parts.empty() ? member->planned_parts() : member->parts;
      snapshot.parts.insert(snapshot.parts.end(), std::make_move_iterator(parts.begin()),
                            std::make_move_iterator(parts.end()));
    }
  }
  return snapshot;
}

DownloadItem* DownloadQueue::find(std::uint64_t id) {
  const auto it = std::find_if(items.begin(), items.end(), [&](const DownloadItem& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}

const DownloadItem* DownloadQueue::find(std::uint64_t id) const {
  const auto it = std::find_if(items.begin(), items.end(), [&](const DownloadItem& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}

std::uint64_t DownloadQueue::enqueue(std::string label, std::string version, DownloadRequest request,
                                     std::optional<std::string> architecture) {
  const std::uint64_t id = ++last_item_id;
  DownloadItem item;
  item.id = id;
  item.label = std::move(label);
  item.version = std::move(version);
  if (!std::holds_alternative<TemplateRequest>(request)) {
    if (auto cached = quarn_releases::cached_release(request_version(request), arch_or_default(architecture)))
      item.revision_hash = std::move(cached->revision);
  }
  item.request = std::move(request);
  item.architecture = std::move(architecture);
  items.push_back(std::move(item));
  return id;
}

bool DownloadQueue::pause(std::uint64_t id) {
  DownloadItem* item = find(id);
  if (item == nullptr) return false;
  const bool running = item->waiting && !item->paused;
  bool allowed = running;
  if (!item->parts.empty()) {
    const bool has_active_part = std::any_of(item->parts.begin(), item->parts.end(), [](const DownloadPart& part) {
      return part.state.is(DownloadStateKind::Queued) || part.state.is(DownloadStateKind::Downloading) ||
             part.state.is(DownloadStateKind::Validating);
    });
    allowed = allowed || (!item->paused && has_active_part && !item->retrying);
  } else if (item->state.is(DownloadStateKind::Downloading)) {
    allowed = allowed || (!item->paused && !item->retrying);
  }
  if (!allowed) return false;
  item->waiting = false;
  if (item->state.is(DownloadStateKind::Queued) || item->state.is(DownloadStateKind::Downloading) ||
      item->state.is(DownloadStateKind::Validating))
    item->state = DownloadState{DownloadStateKind::Downloading, {}};
  item->paused = true;
  item->saved_at_ms = now_ms();
  for (auto& part : item->parts) trigger(part.cancel);
  trigger(item->cancel);
  return true;
}

std::optional<DownloadItem> DownloadQueue::remove_item(std::uint64_t id) {
  const auto it = std::find_if(items.begin(), items.end(), [&](const DownloadItem& item) { return item.id == id; });
  if (it == items.end()) return std::nullopt;
  DownloadItem removed = std::move(*it);
  items.erase(it);
  std::erase_if(install_retries, [&](const PendingInstallRetry& retry) { return retry.item_id == id; });
  return removed;
}

std::optional<std::uint64_t> DownloadQueue::is_related(std::uint64_t id) const {
  const DownloadItem* item = find(id);
  if (item == nullptr || is_editor(*item)) return std::nullopt;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (is_editor(*it) && !it->state.is(DownloadStateKind::Cancelled) &&
        same_editor(it->version, it->architecture, item->version, item->architecture))
      return it->id;
  }
  return std::nullopt;
}

std::vector<std::uint64_t> DownloadQueue::related_downloads(std::uint64_t editor_id) const {
  std::vector<std::uint64_t> ids;
  const DownloadItem* editor = find(editor_id);
  if (editor == nullptr || !is_editor(*editor)) return ids;
  for (const auto& item : items) {
    if (is_editor(item) || !same_editor(item.version, item.architecture, editor->version, editor->architecture)) continue;
    if (is_related(item.id) == editor_id) ids.push_back(item.id);
  }
  return ids;
}

std::vector<const DownloadItem*> DownloadQueue::related_items(std::uint64_t editor_id) const {
  std::vector<const DownloadItem*> related;
  for (const auto id : related_downloads(editor_id)) {
    const auto* item = find(id);
    if (!item->state.is(DownloadStateKind::Cancelled)) related.push_back(item);
  }
  return related;
}

std::vector<GroupComponent> DownloadQueue::group_components(std::uint64_t id) const {
  std::vector<GroupComponent> components;
  const DownloadItem* item = find(id);
  if (item == nullptr) return components;
  std::vector<const DownloadItem*> group{item};
  const auto related = related_items(id);
  group.insert(group.end(), related.begin(), related.end());
  const auto with_parts = std::count_if(group.begin(), group.end(), [](const DownloadItem* m) { return !m->parts.empty(); });
  const bool any_failed = std::any_of(group.begin(), group.end(), [](const DownloadItem* m) {
    return m->state.is(DownloadStateKind::Failed);
  });
  const auto members = static_cast<std::ptrdiff_t>(group.size());
  const bool use_planned =
      members >= 2 && ((with_parts > 0 && with_parts < members) || (with_parts == 0 && any_failed));
  for (const auto* member : group) {
    if (!member->parts.empty()) {
      for (std::size_t i = 0; i < member->parts.size(); ++i) components.push_back({member->id, i, true});
    } else if (use_planned) {
      const auto planned = member->planned_parts().size();
      for (std::size_t i = 0; i < planned; ++i) components.push_back({member->id, i, false});
    }
  }
  return components;
}

std::set<std::string> DownloadQueue::queued_module_ids(std::string_view version,
                                                       const std::optional<std::string>& architecture) const {
  return queued_modules_fold(items, version, architecture);
}

std::vector<std::string> DownloadQueue::uncovered_module_ids(std::string_view version,
                                                             const std::optional<std::string>& architecture,
                                                             const std::vector<std::string>& ids,
                                                             const std::vector<Module>& tree) const {
  const auto covered = covered_modules_fold(items, version, architecture, tree);
  std::vector<std::string> out;
  for (const auto& id : ids) {
    if (!covered.contains(id)) out.push_back(id);
  }
  return out;
}

ModuleRequestSplit DownloadQueue::split_module_request(std::string_view version,
                                                       const std::optional<std::string>& architecture,
                                                       const std::vector<std::string>& ids,
                                                       const std::vector<Module>& tree) const {
  std::vector<const DownloadItem*> candidates;
  for (const auto& item : items) {
    if (same_editor(item.version, item.architecture, version, architecture) &&
        (item.state.active() || item.waiting || item.paused))
      candidates.push_back(&item);
  }
  const auto sets = item_module_sets(candidates, tree);
  ModuleRequestSplit split;
  for (const auto& id : ids) {
    const auto covering = [&](bool paused) {
      return std::find_if(sets.begin(), sets.end(), [&](const auto& entry) {
        return entry.first->paused == paused && entry.second.contains(id);
      });
    };
    if (covering(false) != sets.end()) continue;
    if (const auto it = covering(true); it != sets.end()) {
      if (std::find(split.resume.begin(), split.resume.end(), it->first->id) == split.resume.end())
        split.resume.push_back(it->first->id);
      continue;
    }
    split.to_queue.push_back(id);
  }
  return split;
}

std::vector<Module> DownloadQueue::module_tree_for(std::string_view version,
                                                   const std::optional<std::string>& architecture,
                                                   const std::optional<Release>& release) const {
  const auto arch = arch_or_default(architecture);
  if (release && release->version == version) {
    if (const auto* modules = offered_modules(*release, arch); modules != nullptr && !modules->empty()) return *modules;
  }
  for (const auto& item : items) {
    if (!item.queued_release || !same_editor(item.version, item.architecture, version, architecture)) continue;
    if (const auto* modules = offered_modules(*item.queued_release, arch); modules != nullptr && !modules->empty())
      return *modules;
  }
  return {};
}

MatchStatus DownloadQueue::matching_item_status(const DownloadRequest& request,
                                                const std::optional<std::string>& architecture) const {
  if (std::holds_alternative<TemplateRequest>(request)) return MatchStatus::None;
  const auto& wanted = request_module_ids(request);
  bool paused = false;
  for (const auto& item : items) {
    if (item.request.index() != request.index()) continue;
    if (request_version(item.request) != request_version(request)) continue;
    if (!foundation::ascii_iequals(arch_or_default(item.architecture), arch_or_default(architecture))) continue;
    if (std::holds_alternative<ModulesRequest>(request)) {
      const auto& have = request_module_ids(item.request);
      const bool covers = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& id) {
        return std::find(have.begin(), have.end(), id) != have.end();
      });
      if (!covers) continue;
    }
    const bool running = item.state.is(DownloadStateKind::Queued) || item.state.is(DownloadStateKind::Downloading) ||
                         item.state.is(DownloadStateKind::Validating);
    if ((!item.paused && running) || item.waiting) return MatchStatus::Active;
    paused = paused || item.paused;
  }
  return paused ? MatchStatus::Paused : MatchStatus::None;
}

namespace downloads {

std::string arch_platform_name(std::string_view architecture) {
  if (architecture == "X86_64") return "x86_64";
  if (architecture == "ARM64") return "arm64";
  return "unknown";
}

}  // namespace downloads
}  // namespace quarn_installs
