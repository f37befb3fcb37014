#pragma once

// The one state record of the main window. Included only by the window-state
// operations (state_loading): pages see the enumerations and their own
// records, so a change here rebuilds little.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quarn_zeph/state/account.hpp"
#include "quarn_zeph/state/content.hpp"
#include "quarn_zeph/state/developer_data.hpp"
#include "quarn_zeph/state/dialogs.hpp"
#include "quarn_zeph/state/enums.hpp"
#include "quarn_zeph/state/installs.hpp"
#include "quarn_zeph/state/navigation.hpp"
#include "quarn_zeph/state/notifications.hpp"
#include "quarn_zeph/state/pages.hpp"
#include "quarn_zeph/state/projects.hpp"
#include "quarn_zeph/state/search.hpp"
#include "quarn_zeph/state/session.hpp"
#include "quarn_zeph/state/settings.hpp"
#include "zeph/app.hpp"
#include "zeph/element.hpp"

namespace quarn_zeph::state {

// The cached rows of the projects table (the list page fills it in).
struct ProjectsTableCache {
  std::vector<std::size_t> row_order;
};

// What the record shares with other owners or registers elsewhere: released
// first.
struct Links {
  // The window observers' registrations (bounds, activation, appearance).
  std::vector<zeph::app::Subscription> subscriptions;
  std::shared_ptr<zeph::BorrowCell<std::optional<zeph::window::FocusHandle>>> drawer_focus_return =
      std::make_shared<zeph::BorrowCell<std::optional<zeph::window::FocusHandle>>>();
  std::shared_ptr<zeph::BorrowCell<std::optional<ProjectsTableCache>>> projects_table_cache =
      std::make_shared<zeph::BorrowCell<std::optional<ProjectsTableCache>>>();
};

// Once-flags of construction.
struct StartupFlags {
  bool developer_data_banner_load_started = false;
  bool install_dialog_preloaded = false;
  // The record's activity counter, carried by the activity task.
  std::uint64_t activity_counter = 0;
};

class QuarnWindow {
 public:
  // Built by construction only (`state_loading::new_main_window_state`).
  explicit QuarnWindow(FocusHandles focus_handles) : focus(std::move(focus_handles)) {}
  QuarnWindow(QuarnWindow&&) = default;
  QuarnWindow& operator=(QuarnWindow&&) = delete;
  // Drops the fields in declaration order.
  ~QuarnWindow();

  // The root view's render lives with the window shell.
  zeph::element::AnyElement render(zeph::window::Window& window, zeph::app::context::Context<QuarnWindow>& cx);

  Links links;
  Navigation navigation;
  Session session;
  SettingsCopy settings;
  Projects projects;
  Installs installs;
  Notifications notifications;
  Account account;
  Dialogs dialogs;
  Toasts toasts;
  Pages pages;
  Content content;
  UpdateCheck update;
  DeveloperData developer_data;
  PageSearch search;
  PreferencesPanes preferences;
  StartupFlags startup;
  std::optional<FocusHandles> focus;
};

}  // namespace quarn_zeph::state
