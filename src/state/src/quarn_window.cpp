#include "quarn_zeph/state/quarn_window.hpp"

namespace quarn_zeph::state {

FocusHandles FocusHandles::create(const std::shared_ptr<zeph::window::FocusTable>& table) {
  FocusHandles handles{zeph::window::FocusHandle::create(table), {}};
  handles.areas.reserve(kAreaCount);
  for (std::size_t i = 0; i < kAreaCount; ++i) handles.areas.push_back(zeph::window::FocusHandle::create(table));
  return handles;
}

QuarnWindow::~QuarnWindow() {
  // Members would go in reverse; the record lets go of what it holds in the
  // order it declares it, registrations and shared cells first, so that no
  // observer outlives the fields it reads.
  links.subscriptions.clear();
  links.drawer_focus_return.reset();
  links.projects_table_cache.reset();
  navigation = {};
  session = {};
  settings = {};
  projects = {};
  installs = {};
  notifications = {};
  account = {};
  dialogs = {};
  toasts = {};
  pages = {};
  content = {};
  update = {};
  developer_data = {};
  search = {};
  preferences = {};
  startup = {};
  focus.reset();
}

}  // namespace quarn_zeph::state
