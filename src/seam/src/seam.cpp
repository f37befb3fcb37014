#include "quarn_zeph/seam.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "foundation/ascii.hpp"
#include "quarn_auth/seam.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_editors/modules_file.hpp"
#include "quarn_editors/seam.hpp"
#include "quarn_installs/desktop_entry.hpp"
#include "quarn_installs/editor_desktop_entry.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_releases/catalog.hpp"
#include "quarn_zeph/elevation.hpp"
#include "quarn_launch/seam.hpp"
#include "quarn_proc/flatpak.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/network_providers.hpp"
#include "quarn_zeph/shutdown.hpp"
#include "quarn_store/config_dir.hpp"

namespace quarn_zeph::seam {
namespace {

bool never() { return false; }

// The name an architecture text goes by when an editor is looked for; none
// for a text other than the two known ones.
std::optional<std::string_view> architecture_name(const std::optional<std::string>& text) {
  if (text == "x86_64") return "X86_64";
  if (text == "arm64") return "ARM64";
  return std::nullopt;
}

std::filesystem::path folder_of(const quarn_editors::InstalledEditor& editor) {
  if (auto folder = quarn_editors::grandparent_path(editor)) return *folder;
  return editor.location;
}

}  // namespace

void install_auth_seam() {
  // The program never runs in the isolated preview mode that refuses the
  // authentication broker.
  quarn_auth::seam::install({.agent_preview = &never});
}

void install_installs_seam() {
  quarn_installs::install_seam::install({
      .log = &installs::log_installs,
      .on_shutdown = [](quarn_installs::install_seam::ShutdownHook hook) { shutdown::register_shutdown_hook(hook); },
      .sample_online_now = &main::sample_online,
      .installed_editor_folder_for_version = &installs::editor_folder_for_version,
      .services_config = &main::services_config,
      .default_install_root = [] { return quarn_editors::default_install_root(); },
      .update_modules_file = &installs::update_modules_file,
      .sync_located_modules = &installs::sync_located_modules,
  });
}

void install_editors_seam() {
  quarn_editors::seam::install({
      .run_elevated = &editors::run_elevated,
      .is_shell_safe = [](std::string_view path) { return main::is_shell_safe(path); },
      .version_desktop_entry = &editors::version_desktop_entry,
      .remove_editor_desktop_entry = [] { quarn_installs::install_exec::remove_editor_desktop_entry(); },
      // Usage events are not sent yet (as the analytics component's own
      // events): the editors' events are dropped here until it sends them.
      .track = [](std::string_view, const quarn_store::Json&) {},
      .online_sampler = &main::sample_online,
      .is_safe_version = &editors::is_safe_version,
      .release_labels = &editors::release_labels,
  });
}

void install_launch_seam() {
  quarn_launch::seam::install({
      .launch_log = &launch::log_launch,
      .cloud_environment_provider = [] { return quarn_cloud_config::cloud_environment(); },
  });
}

}  // namespace quarn_zeph::seam

namespace quarn_zeph::seam::auth {

std::string desktop_entry_id() {
  return quarn_proc::is_flatpak() ? "com.vorna.VornaQuarn.desktop" : "vornaquarn.desktop";
}

std::string_view install_kind_text(std::uint8_t package_kind) {
  static constexpr std::string_view kTexts[] = {"dmg",     "nsis",    "msix",    "appimage", "deb",
                                                "rpm",     "tarball", "flatpak", "flatpak",  "dev"};
  return package_kind < std::size(kTexts) ? kTexts[package_kind] : std::string_view();
}

}  // namespace quarn_zeph::seam::auth

namespace quarn_zeph::seam::installs {

std::optional<std::filesystem::path> choose_editor_folder(const std::vector<quarn_editors::InstalledEditor>& editors,
                                                          std::string_view version,
                                                          std::optional<std::string_view> architecture) {
  std::vector<const quarn_editors::InstalledEditor*> candidates;
  for (const auto& editor : editors) {
    if (editor.version == version) candidates.push_back(&editor);
  }
  const std::string_view wanted = architecture.value_or("X86_64");
  for (const auto* candidate : candidates) {
    const auto name = architecture_name(candidate->architecture);
    if (name && foundation::ascii_iequals(*name, wanted)) return folder_of(*candidate);
  }
  if (candidates.size() == 1) {
    const auto* only = candidates.front();
    // An only install that names the other known architecture is not the
    // one asked for.
    if (!architecture || !architecture_name(only->architecture)) return folder_of(*only);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> editor_folder_for_version(std::string_view version,
                                                               std::optional<std::string_view> architecture) {
  const auto editors = quarn_editors::installed_editors();
  if (!editors) return std::nullopt;
  return choose_editor_folder(*editors, version, architecture);
}

std::expected<void, std::string> update_modules_file(const std::filesystem::path& editor_folder,
                                                    std::string_view module_id, bool installed) {
  auto written = quarn_editors::set_module_selected(editor_folder, module_id, installed);
  if (!written) return std::unexpected(written.error().text());
  return {};
}

std::expected<void, std::string> sync_located_modules(const std::filesystem::path& editor_folder) {
  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error().text());
  auto synced = quarn_editors::sync_entry_module_flags(*config_dir, editor_folder);
  if (!synced) return std::unexpected(synced.error().text());
  return {};
}

void log_installs(std::string_view level, std::string_view message) {
  (void)logging::append_log_record(level, "installs", message);
}

}  // namespace quarn_zeph::seam::installs

namespace quarn_zeph::seam::editors {

std::expected<bool, std::string> run_elevated(const std::vector<std::string>& command) {
  auto ran = main::run_elevated(command);
  if (!ran) return std::unexpected(ran.error().message);
  return ran->cancelled;
}

bool is_safe_version(std::string_view version) {
  return !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return foundation::is_ascii_alnum(c) || c == '-' || c == '.';
  });
}

std::expected<std::vector<std::pair<std::string, quarn_store::JsonBox>>, std::string> release_labels(
    const std::vector<std::string>& versions) {
  const auto endpoint = quarn_cloud_config::current_cloud_config().tessivo;
  if (!endpoint) return std::unexpected(std::string("cloud config has no tessivo URL"));
  auto answer = quarn_releases::releases::release_labels(*endpoint, versions);
  if (!answer) return std::unexpected(std::string("the release labels could not be fetched"));
  std::vector<std::pair<std::string, quarn_store::JsonBox>> labels;
  for (auto& entry : *answer) labels.emplace_back(std::move(entry.version), std::move(entry.label));
  return labels;
}

void version_desktop_entry(const quarn_editors::VersionDesktopEntryRequest& request) {
  using Editors = quarn_editors::VersionDesktopEntryRequest;
  using Installs = quarn_installs::VersionDesktopEntryRequest;
  std::visit(
      [](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Editors::Ensure>) {
          quarn_installs::version_desktop_entry_provider({Installs::Ensure{kind.executable, kind.version}});
        } else if constexpr (std::is_same_v<Kind, Editors::RemoveVersion>) {
          std::optional<std::filesystem::path> removed;
          if (kind.removed_executable) removed = *kind.removed_executable;
          quarn_installs::version_desktop_entry_provider({Installs::Remove{removed, kind.version}});
        } else {
          quarn_installs::version_desktop_entry_provider(
              {Installs::DropLegacyLink{kind.removed_executable, kind.version}});
        }
      },
      request.kind);
}

}  // namespace quarn_zeph::seam::editors

namespace quarn_zeph::seam::launch {

void log_launch(std::string_view level, std::string_view message) {
  (void)logging::append_log_record(level, "launch", message);
}

}  // namespace quarn_zeph::seam::launch
