#include <algorithm>
#include <array>

#include "quarn_zeph/argv_gate.hpp"

namespace quarn_zeph::argv_gate {
namespace {

constexpr std::array<std::string_view, 105> kScreens = {
    "account", "add-menu", "add-repository", "add-repository-branches-failed", "add-repository-branches-pending",
    "add-repository-identity", "add-repository-later-pages-failed", "add-repository-lists",
    "add-repository-repositories-pending", "davad-ozadova", "davad-ozadova-dir", "davad-ozadova-headless", "arcade",
    "avatar-photo", "avatar-photo-broken", "banner-collapse", "beta-build", "brand-fx", "bug-report",
    "bug-report-attachments", "cli-announcement", "clock", "cloud-dialog", "cloud-step", "cloud-step-confirm",
    "cloud-step-error", "collapsed", "columns-menu", "custom-build-wizard", "custom-builds", "dev-data-intro",
    "developer-data", "downloads", "editor-label", "editor-picker", "editor-picker-installed", "emoji-titles",
    "expand", "fake-downloads", "fake-orgs", "fake-plugins", "fake-projects", "fake-templates", "get-set-up-enabled",
    "get-set-up-hero-failed", "get-set-up-hero-loading", "get-set-up-hero-video", "git-missing", "quarn-eula",
    "install-modal", "install-modules-step", "installs", "light", "local-build-wizard", "locale", "modules-licences",
    "modules-modal", "mono-font-missing", "new-project", "no-banner", "p4-missing", "perf-drive", "plugins",
    "preview-account", "privacy-sign-in-sync", "project-auditor-packages-error", "fennick-prompt",
    "project-auditor-window-error", "project-not-found", "projects", "projects-refresh-busy", "reduced-motion",
    "register-protocol", "repo-name-fields", "repo-name-template", "repo-size", "row-menu", "settings",
    "settings-tab", "sign-in-links-claim-failed", "sign-in-links-elsewhere", "sign-in-links-elsewhere-signing-in",
    "signed-in", "slow-credential-check", "source-control-orgs-pending", "template-create-busy",
    "template-downloading", "template-edit", "template-missing-editor", "template-region-pending",
    "template-upgrade", "templates", "tools-menu", "update-check", "update-downloading", "update-ready",
    "vvcs-error-authentication", "vvcs-error-configuration", "vvcs-error-folder", "vvcs-error-permission",
    "vvcs-error-remote-not-found", "vvcs-error-timeout", "version-change-pending", "version-menu", "welcome",
};

constexpr std::array<std::string_view, 13> kValueScreens = {
    "clock", "arcade", "locale", "brand-fx", "fake-orgs", "settings-tab", "update-check", "davad-ozadova",
    "editor-picker", "fake-projects", "fake-downloads", "davad-ozadova-dir", "add-repository-identity",
};

constexpr std::array<std::string_view, 3> kDoctorFlags = {"--json", "--check-network", "--no-auth-check"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

const std::vector<OptionSpec>& option_table() {
  using enum ValueKind;
  using enum OptionAction;
  static const std::vector<OptionSpec> table = {
      {std::nullopt, "Print this help and exit", {"--help", "-h"}, None, PrintUsage},
      {std::nullopt, "Print the Quarn version and exit", {"--version", "-V"}, None, PrintVersion},
      {std::nullopt, "Start without opening a window", {"--silent"}, None, Accept},
      {"<path>", "Open a project the Quarn already knows", {"--projectPath"}, Required, Accept},
      {"<page>", "Open the installs or new-project page", {"--openPage"}, Required, Accept},
      {"<command>", "Run a Quarn command (try --headless help)", {"--headless"}, Rest, Accept},
      {std::nullopt, "Echo the Quarn's diagnostics to this terminal", {"--debugMode"}, None, Accept},
      {"<env>", "Use the dev, staging or production cloud", {"--cloudEnvironment"}, Required, Accept},
      {"<ms>", "Services config refresh interval, in ms", {"--servicesUrlInterval"}, Required, Accept},
      // Switches of earlier desktop shells: accepted so that old launchers and
      // desktop entries keep working; nothing reads them.
      {"<value>", std::nullopt, {"--logLevel", "-l", "--theme", "--userEmail"}, Required, Accept},
      {"<value>", std::nullopt, {"--inspect"}, Optional, Accept},
      {std::nullopt, std::nullopt, {"--log-proxy", "--no-log-proxy"}, None, Accept},
      {std::nullopt, std::nullopt, {"--devtools"}, None, Accept},
      {std::nullopt, std::nullopt, {"--internal-elevated-install-service"}, Rest, Accept},
      {std::nullopt, std::nullopt, {"--internal-elevated-install-once"}, Rest, Accept},
      {std::nullopt, std::nullopt, {"--internal-relaunch-after"}, Rest, Accept},
      {std::nullopt, std::nullopt, {"-ToastActivated", "-Embedding"}, Optional, Accept},
      {std::nullopt,
       std::nullopt,
       {"--no-sandbox", "--disable-setuid-sandbox", "--disable-gpu", "--disable-gpu-sandbox",
        "--disable-software-rasterizer", "--disable-dev-shm-usage", "--no-zygote", "--enable-wayland-ime"},
       None,
       Accept},
      {std::nullopt,
       std::nullopt,
       {"--enable-features", "--disable-features", "--ozone-platform", "--ozone-platform-hint", "--use-gl",
        "--force-device-scale-factor", "--password-store"},
       Optional,
       Accept},
  };
  return table;
}

const OptionSpec* find_option(std::string_view name) {
  for (const OptionSpec& row : option_table()) {
    if (std::find(row.names.begin(), row.names.end(), name) != row.names.end()) return &row;
  }
  return nullptr;
}

bool is_screen_name(std::string_view name) { return contains(kScreens, name); }
bool is_value_screen(std::string_view name) { return contains(kValueScreens, name); }
bool is_doctor_flag(std::string_view argument) { return contains(kDoctorFlags, argument); }

std::string print_usage(std::string_view program_name) {
  std::vector<std::pair<std::string, std::string_view>> rows;
  std::size_t width = 0;
  for (const OptionSpec& row : option_table()) {
    if (!row.description) continue;
    std::string left = row.names.size() == 1 ? "    " : "";
    for (auto name = row.names.rbegin(); name != row.names.rend(); ++name) {
      if (name != row.names.rbegin()) left += ", ";
      left += *name;
    }
    if (row.placeholder) left += " " + std::string(*row.placeholder);
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), *row.description);
  }

  std::string text = "Usage:\n";
  text += "  " + std::string(program_name) + " [options] [screen]\n";
  text += "  " + std::string(program_name) + " doctor";
  for (std::string_view flag : kDoctorFlags) text += " [" + std::string(flag) + "]";
  text += "\n\nOptions:\n";
  for (const auto& [left, description] : rows) {
    text += "  " + left + std::string(width - left.size(), ' ') + "  " + std::string(description) + "\n";
  }
  text += "\ndoctor prints a diagnostics report and exits.\n";
  text += "A screen such as installs, templates or settings opens the Quarn there.\n";
  return text;
}

std::string version_banner() {
  return "Vorna Quarn " + std::string(kVersion) + " (" + std::string(kShortCommit) + ")\n";
}

}  // namespace quarn_zeph::argv_gate
