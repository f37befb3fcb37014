#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How the window's own caption buttons look and sit: the desktop's GTK
// theme, icon theme and button layout, read from where GTK reads them
// (environment, settings files, gsettings, or the settings portal inside a
// Flatpak), turned into one immutable style that renders share.
namespace quarn_zeph::system_caption {

enum class CaptionButton : std::uint8_t { Minimize = 0, Maximize = 1, Close = 2 };

struct CaptionButtonState {
  bool has_colour = false;
  std::uint32_t colour = 0;  // 0xRRGGBB, with has_colour
  float opacity = 0;
  bool strong_glyph = false;
  bool operator==(const CaptionButtonState&) const = default;
};

struct CaptionStyle {
  std::vector<CaptionButton> left_buttons;
  std::vector<CaptionButton> right_buttons;
  std::optional<std::filesystem::path> minimize_icon;
  std::optional<std::filesystem::path> maximize_icon;
  std::optional<std::filesystem::path> restore_icon;
  std::optional<std::filesystem::path> close_icon;
  CaptionButtonState rest;
  CaptionButtonState hover;
  CaptionButtonState pressed;
  CaptionButtonState close_hover;
  CaptionButtonState close_pressed;
  float button_size = 0;
  float button_margin = 0;
  float button_spacing = 0;
  float edge_inset = 0;
  bool operator==(const CaptionStyle&) const = default;
};

// The cached style, computed first when there is none. Renders call it; a
// miss computes on the caller's thread, with each gsettings child held to
// the runner's deadline so a hung one cannot freeze the window for long.
[[nodiscard]] std::shared_ptr<const CaptionStyle> current();
// Computes anew and replaces the cached style (the desktop-settings watcher).
void refresh();
// A new style; never fails.
[[nodiscard]] CaptionStyle compute();

// The budget of one gsettings child (10 seconds unless set at start-up).
void set_gsettings_budget(std::chrono::milliseconds budget);

[[nodiscard]] std::optional<std::string> desktop_setting(std::string_view gtk_key, std::string_view gnome_schema,
                                                         std::string_view gnome_key);
[[nodiscard]] std::optional<std::string> gtk_settings_ini_value(std::string_view key);
[[nodiscard]] std::optional<std::string> ini_value(std::string_view text, std::string_view section,
                                                   std::string_view key);
[[nodiscard]] std::optional<std::string> gsettings_value(std::string_view schema, std::string_view key);
[[nodiscard]] std::optional<std::string> portal_setting(std::string_view name_space, std::string_view key);

struct ThemeIcon {
  std::optional<std::filesystem::path> path;
  std::vector<std::string> inherits;
};
[[nodiscard]] ThemeIcon find_icon_in_theme(const std::filesystem::path& theme_dir, std::string_view icon_name);
[[nodiscard]] std::optional<std::filesystem::path> resolve_icon(const std::vector<std::filesystem::path>& directories,
                                                                std::string_view theme_name, std::string_view icon_name);

// The button layout of a "gtk-decoration-layout" value (none: the default).
[[nodiscard]] std::pair<std::vector<CaptionButton>, std::vector<CaptionButton>> button_layout(
    const std::optional<std::string>& value);
// Where icon themes are looked for, from HOME, XDG_DATA_HOME and XDG_DATA_DIRS.
[[nodiscard]] std::vector<std::filesystem::path> icon_search_directories();

}  // namespace quarn_zeph::system_caption
