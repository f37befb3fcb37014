#include <charconv>

#include "quarn_zeph/argv_gate.hpp"
#include "quarn_zeph/state_loading/construction.hpp"

namespace quarn_zeph::state_loading {
namespace {

// "--openPage=value", or "--openPage value" when the value does not start
// with a hyphen.
std::optional<std::string> open_page_value(const std::vector<std::string>& args) {
  constexpr std::string_view kOption = "--openPage";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with(kOption) && arg.size() > kOption.size() && arg[kOption.size()] == '=') {
      return arg.substr(kOption.size() + 1);
    }
    if (arg == kOption && i + 1 < args.size() && !args[i + 1].starts_with('-')) return args[i + 1];
  }
  return std::nullopt;
}

std::optional<std::string> word_after(const std::vector<std::string>& args, std::size_t i) {
  if (i + 1 < args.size()) return args[i + 1];
  return std::nullopt;
}

std::uint32_t parse_fake_project_count(const std::optional<std::string>& value) {
  constexpr std::uint32_t kDefault = 1000;
  if (!value || value->empty()) return kDefault;
  std::uint32_t count = 0;
  const char* end = value->data() + value->size();
  auto [ptr, error] = std::from_chars(value->data(), end, count);
  if (error != std::errc() || ptr != end) return kDefault;
  return count;
}

}  // namespace

std::vector<std::string> process_launch_args() {
  Args args = launch_args();
  if (!args.empty()) args.erase(args.begin());  // the program
  return args;
}

std::uint64_t parse_settings_tab(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t number = 0;
  auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || ptr != text.data() + text.size()) return 0;
  return number;
}

LaunchPresets read_launch_presets(const std::vector<std::string>& args) {
  LaunchPresets presets;
  presets.open_page = open_page_value(args);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "arcade") {
      presets.arcade = true;
      if (auto game = word_after(args, i); game && (*game == "pong" || *game == "snake" || *game == "breaker")) {
        presets.arcade_game = *game;
      }
    } else if (arg == "welcome") {
      presets.welcome = true;
    } else if (arg == "signed-in") {
      presets.signed_in = true;
    } else if (arg == "add-menu") {
      presets.add_menu = true;
    } else if (arg == "columns-menu") {
      presets.columns_menu = true;
    } else if (arg == "row-menu") {
      presets.row_menu = true;
    } else if (arg == "version-menu") {
      presets.version_menu = true;
    } else if (arg == "account") {
      presets.account = true;
    } else if (arg == "settings") {
      presets.settings = true;
    } else if (arg == "install-modal") {
      presets.install_modal = true;
    } else if (arg == "downloads") {
      presets.downloads = true;
    } else if (arg == "new-project") {
      presets.new_project = true;
    } else if (arg == "collapsed") {
      presets.collapsed = true;
    } else if (arg == "developer-data") {
      presets.developer_data = true;
    } else if (arg == "dev-data-intro") {
      presets.dev_data_intro = true;
    } else if (arg == "add-repository") {
      presets.add_repository = true;
    } else if (arg == "tools-menu") {
      presets.tools_menu = true;
    } else if (arg == "settings-tab") {
      presets.settings_tab = parse_settings_tab(word_after(args, i));
    } else if (arg == "fake-plugins") {
      presets.fake_plugins = true;
    } else if (arg == "fake-projects") {
      presets.fake_projects = parse_fake_project_count(word_after(args, i));
    } else if (arg == "bug-report") {
      presets.bug_report = true;
    } else if (arg == "modules-modal") {
      presets.modules_modal = true;
    } else if (arg == "perf-drive") {
      presets.perf_drive = true;
    } else if (arg == "banner-collapse") {
      presets.banner_collapse = true;
    } else if (arg == "light") {
      presets.light = true;
    }
  }
  return presets;
}

state::Page start_page(const LaunchPresets& presets, bool arcade_requested, bool plugins_enabled) {
  const std::string value = presets.open_page.value_or("");
  if (value == "installs") return state::Page::Installs;
  if (value == "templates") return state::Page::Templates;
  if (plugins_enabled && value == "plugins") return state::Page::Plugins;
  // "new-project" keeps the default page and opens the new-project page;
  // "settings" selects no page.
  return arcade_requested ? state::Page::Arcade : state::Page::Projects;
}

}  // namespace quarn_zeph::state_loading
