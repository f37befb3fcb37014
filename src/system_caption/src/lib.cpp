#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <tuple>

#include "foundation/ascii.hpp"
#include "foundation/dbus.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_proc/command.hpp"
#include "quarn_proc/flatpak.hpp"
#include "quarn_proc/probe.hpp"
#include "quarn_zeph/system_caption.hpp"

namespace quarn_zeph::system_caption {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !foundation::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = content.str();
  if (!foundation::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool is_plain_file(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = foundation::trim_unicode_space(text.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

std::atomic<std::int64_t>& gsettings_budget_ms() {
  static std::atomic<std::int64_t> budget{10'000};
  return budget;
}

struct StyleCache {
  std::shared_mutex mutex;
  std::shared_ptr<const CaptionStyle> style;
};

StyleCache& cache() {
  static StyleCache& instance = *new StyleCache;
  return instance;
}

void apply_default_look(CaptionStyle& style) {
  style.rest = {false, 0, 0.1f, false};
  style.hover = {false, 0, 0.15f, false};
  style.pressed = {false, 0, 0.3f, false};
  style.close_hover = {false, 0, 0.15f, false};
  style.close_pressed = {false, 0, 0.3f, false};
  style.button_size = 24;
  style.button_margin = 5;
  style.button_spacing = 3;
  style.edge_inset = 5;
}

void apply_breeze_look(CaptionStyle& style) {
  style.rest = {false, 0, 0.0f, false};
  style.hover = {false, 0, 1.0f, true};
  style.pressed = {false, 0, 0.5f, true};
  style.close_hover = {true, 0xFF98A2, 1.0f, true};
  style.close_pressed = {true, 0x6D2229, 1.0f, true};
  style.button_size = 18;
  style.button_margin = 2;
  style.button_spacing = 0;
  style.edge_inset = 6;
}

std::optional<std::string> theme_name() {
  if (const auto theme = env_text("GTK_THEME")) {
    const std::string_view before_colon = std::string_view(*theme).substr(0, theme->find(':'));
    const std::string_view trimmed = foundation::trim_unicode_space(before_colon);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return desktop_setting("gtk-theme-name", "org.gnome.desktop.interface", "gtk-theme");
}

}  // namespace

void set_gsettings_budget(std::chrono::milliseconds budget) { gsettings_budget_ms().store(budget.count()); }

std::optional<std::string> ini_value(std::string_view text, std::string_view section, std::string_view key) {
  bool in_section = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = foundation::trim_unicode_space(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      in_section = line.substr(1, line.size() - 2) == section;
      continue;
    }
    if (!in_section) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (foundation::trim_unicode_space(line.substr(0, equals)) != key) continue;
    const std::string_view value = foundation::trim_unicode_space(line.substr(equals + 1));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> gtk_settings_ini_value(std::string_view key) {
  fs::path config;
  if (const auto xdg = env_text("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    config = *xdg;
  } else if (const auto home = env_text("HOME")) {
    config = fs::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  for (const char* version : {"gtk-3.0", "gtk-4.0"}) {
    const auto text = read_text_file(config / version / "settings.ini");
    if (!text) continue;
    if (auto value = ini_value(*text, "Settings", key)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> gsettings_value(std::string_view schema, std::string_view key) {
  quarn_proc::Command command("gsettings");
  quarn_proc::prepare_child_command(command);
  command.args({"get", std::string(schema), std::string(key)});
  // A hung gsettings must not hold a render for ever: the child gets the
  // runner's deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gsettings_budget_ms().load());
  const quarn_proc::ProbeOutcome outcome = quarn_proc::run_with_timeout(command, deadline);
  if (!outcome.finished()) return std::nullopt;
  const int status = outcome.output.status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!foundation::is_valid_utf8(outcome.output.standard_output)) return std::nullopt;
  std::string_view value = foundation::trim_unicode_space(outcome.output.standard_output);
  if (value.size() > 1 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> portal_setting(std::string_view name_space, std::string_view key) {
  auto connection = foundation::dbus::open(foundation::dbus::Bus::Session);
  if (!connection) return std::nullopt;
  const std::vector<std::string> arguments = {std::string(name_space), std::string(key)};
  auto read = [&](const char* method) {
    return foundation::dbus::call(**connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", method, arguments, 750ms);
  };
  auto value = read("ReadOne");
  if (!value) value = read("Read");  // older portals lack ReadOne
  if (!value) return std::nullopt;
  const auto* text = std::get_if<std::string>(&*value);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

std::optional<std::string> desktop_setting(std::string_view gtk_key, std::string_view gnome_schema,
                                           std::string_view gnome_key) {
  if (quarn_proc::is_flatpak()) {
    if (auto value = portal_setting(gnome_schema, gnome_key)) return value;
    return gtk_settings_ini_value(gtk_key);
  }
  const auto desktop = env_text("XDG_CURRENT_DESKTOP");
  if (desktop && foundation::ascii_lowercase(*desktop).find("gnome") != std::string::npos) {
    if (auto value = gsettings_value(gnome_schema, gnome_key)) return value;
    return gtk_settings_ini_value(gtk_key);
  }
  if (auto value = gtk_settings_ini_value(gtk_key)) return value;
  return gsettings_value(gnome_schema, gnome_key);
}

ThemeIcon find_icon_in_theme(const fs::path& theme_dir, std::string_view icon_name) {
  const std::string file = std::string(icon_name) + ".svg";
  ThemeIcon found;
  const auto index = read_text_file(theme_dir / "index.theme");
  if (!index) {
    for (const char* sub : {"symbolic/ui", "symbolic/actions", "scalable/actions", "scalable/ui", "actions/16",
                            "actions/symbolic", "16x16/actions"}) {
      if (is_plain_file(theme_dir / sub / file)) {
        found.path = theme_dir / sub / file;
        return found;
      }
    }
    return found;
  }
  if (const auto inherits = ini_value(*index, "Icon Theme", "Inherits")) found.inherits = split_list(*inherits);
  if (const auto directories = ini_value(*index, "Icon Theme", "Directories")) {
    for (const std::string& sub : split_list(*directories)) {
      if (is_plain_file(theme_dir / sub / file)) {
        found.path = theme_dir / sub / file;
        break;
      }
    }
  }
  return found;
}

std::optional<fs::path> resolve_icon(const std::vector<fs::path>& directories, std::string_view theme_name,
                                     std::string_view icon_name) {
  std::vector<std::string> queue = {std::string(theme_name)};
  std::set<std::string> visited;
  for (std::size_t next = 0; next < queue.size() && visited.size() < 12; ++next) {
    const std::string name = queue[next];
    if (name.empty() || visited.contains(name)) continue;
    visited.insert(name);
    for (const fs::path& directory : directories) {
      ThemeIcon found = find_icon_in_theme(directory / name, icon_name);
      if (found.path) return found.path;
      for (std::string& inherited : found.inherits)
        if (!visited.contains(inherited)) queue.push_back(std::move(inherited));
    }
  }
  for (const char* fallback : {"hicolor", "Adwaita"}) {
    if (visited.contains(fallback)) continue;
    for (const fs::path& directory : directories)
      if (auto path = find_icon_in_theme(directory / fallback, icon_name).path) return path;
  }
  return std::nullopt;
}

std::pair<std::vector<CaptionButton>, std::vector<CaptionButton>> button_layout(const std::optional<std::string>& value) {
  if (!value) return {{}, {CaptionButton::Minimize, CaptionButton::Maximize, CaptionButton::Close}};
  const auto side = [](std::string_view text) {
    std::vector<CaptionButton> buttons;
    for (;;) {
      const std::size_t comma = text.find(',');
      const std::string_view piece = foundation::trim_unicode_space(text.substr(0, comma));
      if (piece == "minimize") buttons.push_back(CaptionButton::Minimize);
      else if (piece == "maximize") buttons.push_back(CaptionButton::Maximize);
      else if (piece == "close") buttons.push_back(CaptionButton::Close);
      if (comma == std::string_view::npos) return buttons;
      text.remove_prefix(comma + 1);
    }
  };
  const std::string_view text = *value;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {side(text), {}};
  return {side(text.substr(0, colon)), side(text.substr(colon + 1))};
}

std::vector<fs::path> icon_search_directories() {
  std::vector<fs::path> directories;
  const auto home = env_text("HOME");
  if (home) directories.push_back(fs::path(*home) / ".icons");
  if (const auto data_home = env_text("XDG_DATA_HOME"); data_home && !data_home->empty()) {
    directories.push_back(fs::path(*data_home) / "icons");
  } else if (home) {
    directories.push_back(fs::path(*home) / ".local/share/icons");
  }
  auto data_dirs = env_text("XDG_DATA_DIRS");
  if (!data_dirs || data_dirs->empty()) data_dirs = "/usr/local/share:/usr/share";
  std::string_view rest = *data_dirs;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) directories.push_back(fs::path(entry) / "icons");
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return directories;
}

CaptionStyle compute() {
  CaptionStyle style;
  const auto theme = theme_name();
  const bool breeze = theme && theme->size() >= 6 && foundation::ascii_istarts_with(*theme, "breeze");
  if (breeze) apply_breeze_look(style);
  else apply_default_look(style);
  std::tie(style.left_buttons, style.right_buttons) =
      button_layout(desktop_setting("gtk-decoration-layout", "org.gnome.desktop.wm.preferences", "button-layout"));
  const std::string icon_theme =
      desktop_setting("gtk-icon-theme-name", "org.gnome.desktop.interface", "icon-theme").value_or("Adwaita");
  const auto directories = icon_search_directories();
  style.minimize_icon = resolve_icon(directories, icon_theme, "window-minimize-symbolic");
  style.maximize_icon = resolve_icon(directories, icon_theme, "window-maximize-symbolic");
  style.restore_icon = resolve_icon(directories, icon_theme, "window-restore-symbolic");
  style.close_icon = resolve_icon(directories, icon_theme, "window-close-symbolic");
  return style;
}

std::shared_ptr<const CaptionStyle> current() {
  StyleCache& state = cache();
  {
    std::shared_lock lock(state.mutex);
    if (state.style) return state.style;
  }
  // Computed without any lock held: it runs children and bus calls.
  auto style = std::make_shared<const CaptionStyle>(compute());
  std::unique_lock lock(state.mutex);
  state.style = style;
  return style;
}

void refresh() {
  auto style = std::make_shared<const CaptionStyle>(compute());
  StyleCache& state = cache();
  std::unique_lock lock(state.mutex);
  state.style = std::move(style);
}

}  // namespace quarn_zeph::system_caption
