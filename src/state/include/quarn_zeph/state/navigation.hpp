#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "quarn_zeph/state/enums.hpp"
#include "zeph/borrow_cell.hpp"
#include "zeph/window/focus.hpp"

namespace quarn_zeph::state {

// Navigation and the window shell.
struct Navigation {
  Page page = Page::Projects;
  // The surface the last frame drew (`kNoSurface` before the first one).
  std::uint8_t last_rendered_surface = kNoSurface;
  // Surfaces whose data is stale, loaded the next time they are drawn. The
  // same set holds the surfaces whose page crashed or was marked for a
  // reload.
  std::set<Surface> poisoned_surfaces;
  bool sidebar_expanded = true;
  bool window_active = true;
  bool refocus_requested = false;
  bool key_press_active = false;
  ActivityPanel activity_panel = ActivityPanel::Closed;
  bool account_menu_open = false;
  bool settings_open = false;
  std::uint64_t settings_tab = 0;
  bool tools_menu_open = false;
  std::optional<std::uint8_t> tools_menu_view;
  bool bug_report_requested = false;
};

// The window's thirteen focus handles: the root's, focused right after
// construction, and the ones the pages and dialogs give to their focusable
// areas.
struct FocusHandles {
  static constexpr std::size_t kAreaCount = 12;
  zeph::window::FocusHandle root;
  std::vector<zeph::window::FocusHandle> areas;

  static FocusHandles create(const std::shared_ptr<zeph::window::FocusTable>& table);
};

}  // namespace quarn_zeph::state
