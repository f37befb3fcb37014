// The main window's state built on the headless application: the values
// right after construction, from the stores, the flags and the launch
// arguments; the construction's order; the observers; the record's release.

#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn_zeph/dispatch/windows.hpp"
#include "quarn_zeph/state_loading/construction.hpp"
#include "quarn_zeph/state_loading/globals.hpp"
#include "quarn_zeph/state_loading/window_observers.hpp"
#include "quarn_zeph/ui/painted_bounds.hpp"
#include "quarn_zeph_testing/harness.hpp"
#include "velk_ui/theme.hpp"
#include "zeph/window.hpp"
#include "zeph/window/window_open.hpp"

namespace quarn_zeph::state_loading {
namespace {

using quarn_zeph_testing::QuarnAppTest;
using state::QuarnWindow;

class MainWindowState : public QuarnAppTest {};

TEST_F(MainWindowState, AnEmptyConfigurationGivesTheInitialValues) {
  open_main_window();
  read_state([](const QuarnWindow& s) {
    EXPECT_EQ(s.settings.max_concurrent_downloads, 2u);
    EXPECT_TRUE(s.settings.minimize_to_tray);
    EXPECT_EQ(s.settings.theme, state::Theme::Dark);
    EXPECT_EQ(s.settings.theme_choice, 1);
    EXPECT_TRUE(s.settings.always_forward_to_single_editor);
    EXPECT_TRUE(s.settings.show_project_ai_assistant);
    EXPECT_TRUE(s.settings.send_crash_reports);
    // Every other preference is off.
    EXPECT_FALSE(s.settings.show_product_names);
    EXPECT_FALSE(s.settings.skip_remove_confirmation);
    EXPECT_FALSE(s.settings.skip_uninstall_confirmation);
    EXPECT_FALSE(s.settings.skip_delete_custom_template_confirmation);
    EXPECT_FALSE(s.settings.hide_on_editor_open);
    EXPECT_FALSE(s.settings.hide_mac_os_menu_bar_icon);
    EXPECT_FALSE(s.settings.hide_get_set_up);
    EXPECT_FALSE(s.settings.notifications_enabled);
    EXPECT_FALSE(s.settings.project_include_ai_assistant.has_value());
    EXPECT_EQ(s.projects.projects_sort_column, state::ProjectsColumn::LastModified);
    EXPECT_FALSE(s.projects.projects_sort_flag);
    // favorite, version control, cloud services, last modified, version, tags,
    // build target, current branch, hide missing.
    EXPECT_EQ(s.projects.projects_columns,
              (state::ProjectsColumns{true, true, true, true, true, false, true, false, false}));
    EXPECT_EQ(s.navigation.page, state::Page::Projects);
    EXPECT_EQ(s.navigation.activity_panel, state::ActivityPanel::Closed);
    EXPECT_EQ(s.navigation.last_rendered_surface, state::kNoSurface);
    EXPECT_TRUE(s.navigation.sidebar_expanded);
    EXPECT_TRUE(s.navigation.window_active);
    EXPECT_EQ(s.installs.release_search, "6000");
    EXPECT_EQ(s.installs.install_selection, state::kNoInstallSelection);
    EXPECT_EQ(s.developer_data.developer_data_saving, state::kNoDeveloperDataSaving);
    EXPECT_FALSE(s.session.signed_in);
    EXPECT_FALSE(s.navigation.bug_report_requested);
    EXPECT_EQ(s.links.subscriptions.size(), 3u) << "bounds, activation and appearance";
  });
  EXPECT_FALSE(velk_ui::theme::IS_LIGHT.load());
}

TEST_F(MainWindowState, StoredConcurrentDownloadsAreKeptWithinTwoToTwenty) {
  open_main_window();
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"0", 2},         {"1", 2},  {"2", 2},     {"3", 3},   {"20", 20}, {"21", 20},
      {"5000000000", 20}, {"-4", 2}, {"\"8\"", 2}, {"3.5", 2}, {"null", 2},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    put_user_settings(R"({"download":{"maxConcurrentDownloads":)" + stored + "}}");
    EXPECT_EQ(update_state([](QuarnWindow& s, WindowContext&) {
                load_preferences(s);
                return s.settings.max_concurrent_downloads;
              }),
              expected);
  }
}

TEST_F(MainWindowState, StoredPreferencesOfTheWrongTypeKeepTheirDefaults) {
  put_user_settings(
      R"({"projects":{"showProductNames":"yes"},"minimizeToTray":false,"skipUninstallConfirmation":true,)"
      R"("templates":{"sortBy":"createdDateDesc"},"sendCrashReports":false})");
  put_document("skipRemoveConfirmation", R"({"always":true,"timestamp":-5})");
  put_document("notificationPreferences", R"({"enabled":true,"showPopups":"true"})");
  put_document("hideGetSetUp", "true");
  open_main_window();
  read_state([](const QuarnWindow& s) {
    EXPECT_FALSE(s.settings.show_product_names) << "a string is no boolean";
    EXPECT_TRUE(s.settings.always_forward_to_single_editor) << "absent";
    EXPECT_FALSE(s.settings.minimize_to_tray);
    EXPECT_TRUE(s.settings.skip_uninstall_confirmation);
    EXPECT_EQ(s.settings.templates_sort, 3);
    EXPECT_FALSE(s.settings.send_crash_reports);
    EXPECT_TRUE(s.settings.skip_remove_confirmation);
    EXPECT_EQ(s.settings.skip_remove_confirmation_timestamp, 0) << "negative reads as 0";
    EXPECT_TRUE(s.settings.notifications_enabled);
    EXPECT_FALSE(s.settings.notifications_show_popups);
    EXPECT_TRUE(s.settings.hide_get_set_up);
  });
}

TEST_F(MainWindowState, AThemeSourceInAnotherCaseKeepsDark) {
  put_user_settings(R"({"themeSource":"Light"})");
  platform->window_controls->appearance = zeph::platform::WindowAppearance::Light;
  open_main_window();
  EXPECT_EQ(read_state([](const QuarnWindow& s) { return s.settings.theme_choice; }), 1);
  EXPECT_FALSE(velk_ui::theme::IS_LIGHT.load());
}

TEST_F(MainWindowState, TheSystemThemeFollowsTheWindowsAppearance) {
  put_user_settings(R"({"themeSource":"system"})");
  platform->window_controls->appearance = zeph::platform::WindowAppearance::Light;
  open_main_window();
  EXPECT_EQ(read_state([](const QuarnWindow& s) { return s.settings.theme_choice; }), 2);
  EXPECT_TRUE(velk_ui::theme::IS_LIGHT.load());

  platform->window_controls->appearance = zeph::platform::WindowAppearance::Dark;
  with_main_window([](zeph::window::Window& w, zeph::app::App& a) { w.refresh_appearance(a); });
  EXPECT_FALSE(velk_ui::theme::IS_LIGHT.load());
  EXPECT_EQ(read_state([](const QuarnWindow& s) { return s.settings.theme_choice; }), 2);
}

TEST_F(MainWindowState, WithTheDarkThemeALightAppearanceLeavesTheThemeDark) {
  put_user_settings(R"({"themeSource":"dark"})");
  open_main_window();
  platform->window_controls->appearance = zeph::platform::WindowAppearance::Light;
  with_main_window([](zeph::window::Window& w, zeph::app::App& a) { w.refresh_appearance(a); });
  EXPECT_FALSE(velk_ui::theme::IS_LIGHT.load());
}

TEST_F(MainWindowState, TheLightArgumentForcesLightAfterTheStoredTheme) {
  put_user_settings(R"({"themeSource":"dark"})");
  open_main_window({"light"});
  EXPECT_TRUE(velk_ui::theme::IS_LIGHT.load());
}

TEST_F(MainWindowState, ACurrentBranchSortWithTheColumnHiddenIsRewrittenToLastModified) {
  put_document("projectSortPreferences", R"({"sortBy":"currentBranch","sortDirection":"ascending"})");
  put_document("projectTablePreferences", R"({"currentBranch":false,"tags":true})");
  open_main_window();
  read_state([](const QuarnWindow& s) {
    EXPECT_EQ(s.projects.projects_sort_column, state::ProjectsColumn::LastModified);
    EXPECT_FALSE(s.projects.projects_sort_flag);
    EXPECT_TRUE(s.projects.projects_columns[5]) << "tags, as stored";
  });
  EXPECT_EQ(read_document_text("projectSortPreferences"), R"({"sortBy":"lastModified","sortDirection":"descending"})");
}

TEST_F(MainWindowState, AStoredSortIsKeptWhileItsColumnIsShown) {
  put_document("projectSortPreferences", R"({"sortBy":"currentBranch","sortDirection":"ascending"})");
  put_document("projectTablePreferences", R"({"currentBranch":true})");
  open_main_window();
  read_state([](const QuarnWindow& s) {
    EXPECT_EQ(s.projects.projects_sort_column, state::ProjectsColumn::CurrentBranch);
    EXPECT_TRUE(s.projects.projects_sort_flag);
  });
}

TEST_F(MainWindowState, TheStartPageFollowsOpenPageAndTheFeatureSwitches) {
  open_main_window();
  struct Case {
    std::vector<std::string> args;
    state::Page page;
    bool new_project_open;
  };
  const std::vector<Case> cases = {
      {{"--openPage", "plugins"}, state::Page::Projects, false},  // the plug-ins feature is off
      {{"--openPage=templates"}, state::Page::Templates, false},
      {{"--openPage", "installs"}, state::Page::Installs, false},
      {{"--openPage", "--verbose"}, state::Page::Projects, false},  // no value
      {{"arcade"}, state::Page::Projects, false},                  // the arcade feature is off
      {{"--openPage", "settings"}, state::Page::Projects, false},
      {{"--openPage", "new-project"}, state::Page::Projects, true},
      {{"new-project"}, state::Page::Projects, true},
      {{"unknown-word", "--openPage", "templates"}, state::Page::Templates, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    cell->update([&](zeph::app::App& a) {
      const QuarnWindow s = initial_state(a, read_launch_presets(c.args));
      EXPECT_EQ(s.navigation.page, c.page);
      EXPECT_EQ(s.pages.new_project_page_open, c.new_project_open);
    });
  }
}

TEST_F(MainWindowState, ArcadeStartsTheArcadeWhenItsFeatureIsOn) {
  ::setenv("QUARN_FEATURE_FLAGS_JSON", R"({"quarn-arcade":true})", 1);
  open_main_window({"arcade", "snake"});
  read_state([](const QuarnWindow& s) {
    EXPECT_TRUE(s.session.arcade_enabled);
    EXPECT_TRUE(s.session.arcade_requested);
    EXPECT_EQ(s.navigation.page, state::Page::Arcade);
  });
  EXPECT_EQ(read_launch_presets({"arcade", "snake"}).arcade_game, "snake");
  EXPECT_EQ(read_launch_presets({"arcade", "chess"}).arcade_game, std::nullopt);
}

TEST_F(MainWindowState, DemonstrationArgumentsPresetTheState) {
  const std::vector<std::pair<std::vector<std::string>, std::uint64_t>> tabs = {
      {{"settings-tab", "+2"}, 2}, {{"settings-tab", "-2"}, 0}, {{"settings-tab", "two"}, 0},
      {{"settings-tab"}, 0},       {{"settings-tab", "7"}, 7},  {{"settings-tab", "+"}, 0},
  };
  for (const auto& [args, tab] : tabs) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(read_launch_presets(args).settings_tab, tab);
  }
  EXPECT_EQ(read_launch_presets({"fake-projects"}).fake_projects, 1000u);
  EXPECT_EQ(read_launch_presets({"fake-projects", "12"}).fake_projects, 12u);
  EXPECT_EQ(read_launch_presets({"fake-projects", "x1"}).fake_projects, 1000u);

  open_main_window({"welcome", "signed-in", "downloads", "collapsed", "account", "settings", "row-menu",
                    "version-menu", "install-modal", "add-repository", "tools-menu", "developer-data"});
  read_state([](const QuarnWindow& s) {
    EXPECT_TRUE(s.session.signed_in) << "signed-in wins over welcome";
    EXPECT_FALSE(s.session.sign_in_not_required);
    EXPECT_EQ(s.navigation.activity_panel, state::ActivityPanel::Downloads);
    EXPECT_FALSE(s.navigation.sidebar_expanded);
    EXPECT_TRUE(s.navigation.account_menu_open);
    EXPECT_TRUE(s.navigation.settings_open);
    EXPECT_EQ(s.projects.projects_row_menu, 0u);
    EXPECT_EQ(s.projects.version_menu, 0u);
    EXPECT_TRUE(s.installs.install_modal_open);
    EXPECT_TRUE(s.dialogs.add_repository_open);
    EXPECT_TRUE(s.navigation.tools_menu_open);
    EXPECT_TRUE(s.developer_data.developer_data_open);
    EXPECT_TRUE(std::holds_alternative<state::DeveloperDataNotLoaded>(s.developer_data.developer_data_settings))
        << "no active organization";
  });
}

TEST_F(MainWindowState, WelcomeAloneSignsOut) {
  open_main_window({"welcome"});
  EXPECT_FALSE(read_state([](const QuarnWindow& s) { return s.session.signed_in; }));
}

TEST_F(MainWindowState, BugReportRequestsTheWindowOnceAndClearsTheFlag) {
  open_main_window({"bug-report"});
  EXPECT_FALSE(read_state([](const QuarnWindow& s) { return s.navigation.bug_report_requested; }));
  int requests = 0;
  for (const auto& line : log_lines()) {
    if (line.target == "dispatch" && line.message == "the bug report window is not built yet") ++requests;
  }
  EXPECT_EQ(requests, 1);
}

TEST_F(MainWindowState, TheLifecycleLineComesFirstAndAppStartedIsSentOncePerProcess) {
  open_main_window({"bug-report"});
  auto lines = log_lines();
  // The log's own start record opens every process's log.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().target, "logging");
  lines.erase(lines.begin());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().target, "quarn.lifecycle");
  EXPECT_EQ(lines.front().message, "window and renderer created");
  EXPECT_EQ(lines.back().target, "dispatch") << "the bug report comes late in construction";

  // The window rebuilt: a second lifecycle line, no second "App Started".
  auto second = cell->update([&](zeph::app::App& a) {
    return a.open_window({}, zeph::type_identity<QuarnWindow>(), [](zeph::window::Window& w, zeph::app::App& inner) {
      return main_window_root_view(w, inner, {});
    });
  });
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(lifecycle_lines(),
            (std::vector<std::string>{"window and renderer created", "window and renderer created"}));
  EXPECT_EQ(analytics_events(), std::vector<std::string>{"App Started"});
  // The open-windows list holds both; the main-window handle names the newest.
  cell->update([&](zeph::app::App& a) {
    EXPECT_EQ(a.global_mut_or_default<dispatch::OpenWindows>().windows.size(), 2u);
    EXPECT_NE(a.global<dispatch::MainWindowHandle>().window_state.entity_id(), window_state.entity_id());
  });
}

TEST_F(MainWindowState, ActivationRefreshesOnlyWhenTheWindowBecomesActive) {
  open_main_window({}, /*starts_active=*/false);
  EXPECT_FALSE(read_state([](const QuarnWindow& s) { return s.navigation.window_active; }));

  with_main_window([](zeph::window::Window& w, zeph::app::App& a) { w.set_active(true, a); });
  EXPECT_TRUE(read_state([](const QuarnWindow& s) {
    return s.navigation.window_active && s.navigation.poisoned_surfaces.contains(state::Surface::Projects);
  }));

  update_state([](QuarnWindow& s, WindowContext&) {
    s.navigation.poisoned_surfaces.clear();
    s.navigation.key_press_active = true;
  });
  with_main_window([](zeph::window::Window& w, zeph::app::App& a) { w.set_active(true, a); });
  EXPECT_TRUE(read_state([](const QuarnWindow& s) { return s.navigation.poisoned_surfaces.empty(); }))
      << "active to active refreshes nothing";

  with_main_window([](zeph::window::Window& w, zeph::app::App& a) { w.set_active(false, a); });
  read_state([](const QuarnWindow& s) {
    EXPECT_FALSE(s.navigation.window_active);
    EXPECT_FALSE(s.navigation.key_press_active) << "no control stays pressed";
  });
}

TEST_F(MainWindowState, ObserversOfAReleasedStateAreGoneAndTheWindowGoesOn) {
  open_main_window();
  const auto weak = window_state.downgrade();
  // Two more observers bound to the state: one kept by the record like the
  // construction's, one detached, which only its first call after the state
  // went can remove. Each closure holds a probe.
  struct Probe {
    std::shared_ptr<int> released;
    explicit Probe(std::shared_ptr<int> r) : released(std::move(r)) {}
    Probe(Probe&& other) noexcept : released(std::move(other.released)) {}
    ~Probe() {
      if (released) ++*released;
    }
  };
  auto kept_released = std::make_shared<int>(0);
  auto detached_released = std::make_shared<int>(0);
  auto detached_calls = std::make_shared<int>(0);
  with_main_window([&](zeph::window::Window& w, zeph::app::App& a) {
    window_state.update(a, [&](QuarnWindow& s, WindowContext& cx) {
      s.links.subscriptions.push_back(cx.observe_window_activation(
          w, [p = Probe(kept_released)](QuarnWindow&, zeph::window::Window&, WindowContext&) {}));
      cx.observe_window_activation(w, [p = Probe(detached_released), detached_calls](
                                          QuarnWindow&, zeph::window::Window&, WindowContext&) { ++*detached_calls; })
          .detach();
    });
  });
  with_main_window([](zeph::window::Window& w, zeph::app::App& a) { w.set_active(true, a); });
  EXPECT_EQ(*detached_calls, 1);
  // The window shows something else; the last handle of the state goes.
  with_main_window([](zeph::window::Window& w, zeph::app::App& a) {
    struct Other {};
    auto other = a.new_entity<Other>([](auto&) { return Other{}; });
    w.root_view = zeph::view::AnyView{other, {}};
  });
  window_state = {};
  cell->update([](zeph::app::App&) {});
  EXPECT_FALSE(weak.upgrade().has_value());
  EXPECT_EQ(*kept_released, 1) << "the record let go of its subscriptions";
  EXPECT_EQ(*detached_released, 0) << "kept until a change finds the state gone";

  platform->window_controls->appearance = zeph::platform::WindowAppearance::Light;
  with_main_window([](zeph::window::Window& w, zeph::app::App& a) {
    w.refresh_geometry(a);
    w.refresh_appearance(a);
    w.set_active(false, a);
    w.set_active(true, a);
  });
  EXPECT_EQ(*detached_calls, 1);
  EXPECT_EQ(*detached_released, 1) << "answered false and was removed";
  EXPECT_EQ(*kept_released, 1);
  // The main-window handle now finds nothing.
  cell->update([](zeph::app::App& a) {
    EXPECT_FALSE(a.global<dispatch::MainWindowHandle>().window_state.upgrade().has_value());
  });
}

TEST_F(MainWindowState, TheRecordLetsGoOfItsFieldsInDeclarationOrder) {
  open_main_window();
  auto order = std::make_shared<std::vector<std::string>>();
  struct Probe {
    std::shared_ptr<std::vector<std::string>> order;
    std::string name;
    ~Probe() {
      if (order) order->push_back(name);
    }
    Probe(std::shared_ptr<std::vector<std::string>> o, std::string n) : order(std::move(o)), name(std::move(n)) {}
    Probe(Probe&& other) noexcept : order(std::move(other.order)), name(std::move(other.name)) {}
  };
  cell->update([&](zeph::app::App& a) {
    QuarnWindow s = initial_state(a, {});
    s.links.subscriptions.push_back(zeph::app::Subscription([order] { order->push_back("subscription"); }));
    s.projects.lock_test = [p = std::make_shared<Probe>(order, "projects")](const std::string&) { return false; };
    s.preferences.held_text = "kept";
  });
  EXPECT_EQ(*order, (std::vector<std::string>{"subscription", "projects"}));
}

TEST_F(MainWindowState, GlobalsMadeOnFirstUseStillWakeTheirObservers) {
  open_main_window();
  int woken = 0;
  cell->update([&](zeph::app::App& a) {
    a.observe_global<ToastQueue>([&woken](zeph::app::App&) {
       ++woken;
       return true;
     }).detach();
  });
  cell->update([](zeph::app::App& a) {
    ToastQueue& queue = a.global_mut_or_default<ToastQueue>();
    EXPECT_FALSE(queue.shown.has_value());
    EXPECT_TRUE(queue.waiting.empty());
  });
  EXPECT_EQ(woken, 1);
  cell->update([](zeph::app::App& a) {
    EXPECT_TRUE(a.global<dispatch::MainWindowHandle>().window_state.upgrade().has_value());
  });
}

TEST_F(MainWindowState, ThePaintedBoundsRegistryMustExistBeforeItIsChanged) {
  open_main_window();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(cell->update([](zeph::app::App& a) { (void)a.global_mut<ui::painted_bounds::Registry>(); }),
               "no state of type quarn_zeph::ui::painted_bounds::Registry exists");
}

}  // namespace
}  // namespace quarn_zeph::state_loading
