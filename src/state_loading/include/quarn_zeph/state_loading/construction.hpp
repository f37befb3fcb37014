#pragma once

// Building the main window's state record when the main window opens.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn_zeph/state/quarn_window.hpp"
#include "zeph/app.hpp"

namespace quarn_zeph::state_loading {

using WindowContext = zeph::app::context::Context<state::QuarnWindow>;

struct MainWindowOptions {
  // The launch arguments without the program name, up to the first link.
  std::vector<std::string> launch_args;
  // Whether the window opens with focus.
  bool starts_active = true;
};

// The launch arguments of this process, as construction reads them.
[[nodiscard]] std::vector<std::string> process_launch_args();

// What the launch arguments preset (demonstration arguments and the start
// page); unknown words are ignored.
struct LaunchPresets {
  std::optional<std::string> open_page;  // the --openPage value
  bool arcade = false;
  std::optional<std::string> arcade_game;  // "pong", "snake" or "breaker" after "arcade"
  bool welcome = false;
  bool signed_in = false;
  bool add_menu = false;
  bool columns_menu = false;
  bool row_menu = false;
  bool version_menu = false;
  bool account = false;
  bool settings = false;
  bool install_modal = false;
  bool downloads = false;
  bool new_project = false;
  bool collapsed = false;
  bool developer_data = false;
  bool dev_data_intro = false;
  bool add_repository = false;
  bool tools_menu = false;
  std::uint64_t settings_tab = 0;
  bool fake_plugins = false;
  std::optional<std::uint32_t> fake_projects;
  bool bug_report = false;
  bool modules_modal = false;
  bool perf_drive = false;
  bool banner_collapse = false;
  bool light = false;
};
[[nodiscard]] LaunchPresets read_launch_presets(const std::vector<std::string>& launch_args);

// The number after "settings-tab": decimal digits with an optional leading
// plus sign; anything else (a minus sign, other text, nothing) gives 0.
[[nodiscard]] std::uint64_t parse_settings_tab(const std::optional<std::string>& value);

// The start page by the launch arguments and the two feature switches.
[[nodiscard]] state::Page start_page(const LaunchPresets& presets, bool arcade_requested, bool plugins_enabled);

// The record with every initial value, read from the stores, the feature
// flags, the machine policy and the launch arguments.
[[nodiscard]] state::QuarnWindow initial_state(zeph::app::App& app, const LaunchPresets& presets);

// Builds the main window's state in the main window's entity creation, runs
// the construction steps in their order and registers the window observers.
// `window` is the main window being opened.
zeph::app::Entity<state::QuarnWindow> new_main_window_state(zeph::window::Window& window, zeph::app::App& app,
                                                            const MainWindowOptions& options);

// The root view for `App::open_window`: the new window state drawn as the
// window's root.
[[nodiscard]] zeph::view::AnyView main_window_root_view(zeph::window::Window& window, zeph::app::App& app,
                                                        const MainWindowOptions& options);

// The projects table's stored sort and columns; a sort by the current branch
// while that column is hidden goes back to last modified, and is written
// back so.
void load_projects_table_preferences(state::QuarnWindow& window_state);

// Re-reads the eight preferences the settings window can change elsewhere,
// and the templates sort. The window is not notified: the first frame
// follows anyway.
void load_preferences(state::QuarnWindow& window_state);

// The stored theme decided once: the widgets' light flag from the theme and
// the window's appearance (light, dark, or the appearance under "system").
// Returns `theme_choice`: light 0, dark 1, system 2.
std::uint8_t apply_theme(state::QuarnWindow& window_state, bool window_appearance_is_light);

// The window's appearance as the theme reads it.
[[nodiscard]] bool appearance_is_light(const zeph::window::Window& window);

}  // namespace quarn_zeph::state_loading
