// The application's mirror of the platform's native tab groups.

#include <algorithm>

#include "zeph/app.hpp"
#include "zeph/window.hpp"

namespace zeph::app {
namespace {

// Queues the changed effect, then looks the controller up: a controller
// that application construction did not install is a programming error.
SystemWindowTabController& controller(App& app) { return app.global_mut<SystemWindowTabController>(); }

std::uint64_t raw(window::WindowId id) { return (std::uint64_t{id.generation} << 32) | id.index; }

std::vector<std::uint64_t> sorted_ids(const std::vector<SystemWindowTab>& tabs, std::optional<window::WindowId> except) {
  std::vector<std::uint64_t> ids;
  for (const SystemWindowTab& tab : tabs) {
    if (except && tab.id == *except) continue;
    ids.push_back(raw(tab.id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::uint64_t next_key(const std::unordered_map<std::uint64_t, std::vector<SystemWindowTab>>& groups) {
  if (groups.empty()) return 0;
  std::uint64_t largest = 0;
  for (const auto& [key, tabs] : groups) largest = std::max(largest, key);
  return largest + 1;
}

void select_neighbour(App& app, window::WindowId id, bool forward) {
  std::optional<window::WindowId> target;
  {
    SystemWindowTabController& tabs = controller(app);
    for (const auto& [key, group] : tabs.tab_groups) {
      auto found = std::find_if(group.begin(), group.end(), [&](const SystemWindowTab& tab) { return tab.id == id; });
      if (found == group.end()) continue;
      const std::size_t i = static_cast<std::size_t>(found - group.begin());
      const std::size_t n = group.size();
      const std::size_t position = forward ? (i + 1 == n ? 0 : i + 1) : (i == 0 ? n - 1 : i - 1);
      target = group[position].handle.id;
      break;
    }
  }
  if (!target) return;
  // A window gone meanwhile cannot be activated; that is no error.
  (void)app.update_window_id(*target, [](view::AnyView, window::Window& window, App&) {
    if (window.platform_window) window.platform_window->activate(std::nullopt);
  });
}

}  // namespace

void SystemWindowTabController::init(App& app) { app.set_global(SystemWindowTabController{}); }

void SystemWindowTabController::init_visible(App& app, bool visible) {
  SystemWindowTabController& tabs = controller(app);
  if (tabs.visible == TabBarVisibility::Unset) tabs.visible = visible ? TabBarVisibility::Shown : TabBarVisibility::Hidden;
}

void SystemWindowTabController::set_visible(App& app, bool visible) {
  controller(app).visible = visible ? TabBarVisibility::Shown : TabBarVisibility::Hidden;
}

void SystemWindowTabController::add_tab(App& app, window::WindowId id, std::vector<SystemWindowTab> tabs) {
  SystemWindowTabController& self = controller(app);
  auto own = std::find_if(tabs.begin(), tabs.end(), [&](const SystemWindowTab& tab) { return tab.id == id; });
  if (own == tabs.end()) return;
  const SystemWindowTab copy = *own;
  const std::vector<std::uint64_t> others = sorted_ids(tabs, id);
  for (auto& [key, group] : self.tab_groups) {
    if (sorted_ids(group, std::nullopt) == others) {
      group.push_back(copy);
      return;
    }
  }
  const std::uint64_t key = next_key(self.tab_groups);
  self.tab_groups.emplace(key, std::move(tabs));
}

std::optional<SystemWindowTab> SystemWindowTabController::remove_tab(App& app, window::WindowId id) {
  SystemWindowTabController& self = controller(app);
  std::optional<SystemWindowTab> removed;
  for (auto it = self.tab_groups.begin(); it != self.tab_groups.end();) {
    std::vector<SystemWindowTab>& group = it->second;
    if (!group.empty()) {
      auto found = std::find_if(group.begin(), group.end(), [&](const SystemWindowTab& tab) { return tab.id == id; });
      if (found != group.end()) {
        removed = *found;
        group.erase(found);
      }
    }
    it = group.empty() ? self.tab_groups.erase(it) : std::next(it);
  }
  return removed;
}

void SystemWindowTabController::move_tab_to_new_window(App& app, window::WindowId id) {
  std::optional<SystemWindowTab> tab = remove_tab(app, id);
  if (!tab) return;
  SystemWindowTabController& self = controller(app);
  const std::uint64_t key = next_key(self.tab_groups);
  self.tab_groups.emplace(key, std::vector<SystemWindowTab>{std::move(*tab)});
}

void SystemWindowTabController::merge_all_windows(App& app, window::WindowId id) {
  SystemWindowTabController& self = controller(app);
  auto found = std::find_if(self.tab_groups.begin(), self.tab_groups.end(), [&](const auto& entry) {
    return std::any_of(entry.second.begin(), entry.second.end(), [&](const SystemWindowTab& tab) { return tab.id == id; });
  });
  if (found == self.tab_groups.end()) return;
  std::vector<SystemWindowTab> merged = found->second;
  const std::size_t first = merged.size();
  auto groups = std::exchange(self.tab_groups, {});
  for (auto& [key, group] : groups) {
    for (SystemWindowTab& tab : group) {
      // Only the found group's own tabs are compared; the other groups are
      // not compared with each other.
      if (std::find(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(first), tab) !=
          merged.begin() + static_cast<std::ptrdiff_t>(first)) {
        continue;
      }
      merged.push_back(std::move(tab));
    }
  }
  self.tab_groups.emplace(0, std::move(merged));
}

void SystemWindowTabController::select_next_tab(App& app, window::WindowId id) { select_neighbour(app, id, true); }

void SystemWindowTabController::select_previous_tab(App& app, window::WindowId id) { select_neighbour(app, id, false); }

void SystemWindowTabController::update_last_active(App& app, window::WindowId id) {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [key, group] : controller(app).tab_groups) {
    for (SystemWindowTab& tab : group) {
      if (tab.id == id) tab.last_active_at = now;
    }
  }
}

}  // namespace zeph::app
