#include "quarn_editors/uninstall.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "foundation/utf8.hpp"
#include "quarn_editor_discovery/discovery.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_editors/seam.hpp"
#include "quarn_install_state/editor_folder_check.hpp"
#include "quarn_install_state/remove_tree.hpp"
#include "quarn_store/config_dir.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using Kind = EditorRemovalError::Kind;

EditorRemovalError selection(std::string message) { return {Kind::Selection, std::move(message), {}}; }

EditorRemovalError folder_error(const quarn_install_state::EditorFolderError& error) {
  return {Kind::Folder, error.text(), {}};
}

std::string text_of(const fs::path& path) { return foundation::lossy_utf8_per_byte(path.native()); }

bool architectures_match(const std::optional<std::string>& listed, std::optional<std::string_view> wanted) {
  if (!listed || !wanted) return !listed && !wanted;
  return *listed == *wanted;
}

// The text without a trailing "-x86_64" or "-arm64" when what remains is a
// version-shaped name.
std::string version_key(const std::string& version) {
  for (std::string_view suffix : {"-x86_64", "-arm64"}) {
    if (version.size() > suffix.size() && version.ends_with(suffix)) {
      const std::string rest = version.substr(0, version.size() - suffix.size());
      if (quarn_editor_discovery::is_version_named(rest, quarn_editor_discovery::kFolderReleaseLetters)) return rest;
    }
  }
  return version;
}

std::expected<bool, EditorRemovalError> remove_elevated(const fs::path& folder) {
  const std::string& text = folder.native();
  const std::string refused = "refusing to elevate the removal of \"" + text_of(folder) + "\": ";
  if (!foundation::is_valid_utf8(text)) return std::unexpected(EditorRemovalError{Kind::ElevationRefused, "install path is not valid UTF-8", {}});
  if (!seam::is_shell_safe(text)) {
    return std::unexpected(
        EditorRemovalError{Kind::ElevationRefused, refused + "it contains characters unsafe for an elevated command", {}});
  }
  const fs::path parent = folder.parent_path();
  const fs::path name = folder.filename();
  if (!folder.has_relative_path() || parent.empty() || name.empty() || name == "." || name == "..") {
    return std::unexpected(EditorRemovalError{Kind::ElevationRefused, refused + "it has no parent folder", {}});
  }
  // The parent and the name travel as positional parameters, never inside
  // the script text.
  auto ran = seam::run_elevated({"/bin/sh", "-c", std::string(kElevatedRemovalScript), "sh", parent.native(),
                                 name.native()});
  if (!ran) return std::unexpected(EditorRemovalError{Kind::Elevated, std::move(ran.error()), {}});
  return *ran;
}

}  // namespace

std::string EditorRemovalError::text() const { return cause.empty() ? message : message + ": " + cause; }

bool is_damaged_executable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

std::expected<bool, EditorRemovalError> remove_editor_folder(const fs::path& folder) {
  const std::error_code failed = quarn_install_state::remove_tree_no_follow(folder);
  if (!failed) return false;
  if (failed != std::errc::permission_denied && failed != std::errc::operation_not_permitted) {
    return std::unexpected(EditorRemovalError{Kind::RemoveFailed, "could not remove " + text_of(folder), failed.message()});
  }
  return remove_elevated(folder);
}

std::expected<std::optional<fs::path>, EditorRemovalError> removal_target_folder(const fs::path& folder) {
  bool skip_name_check = false;
  const fs::path name = folder.filename();
  if (!name.empty() && name != "." && name != "..") {
    if (const auto custom = custom_build_version(folder)) {
      skip_name_check = text_of(name).starts_with(*custom);
    }
  }
  auto checked = quarn_install_state::check_editor_folder(folder, skip_name_check);
  if (!checked) return std::unexpected(folder_error(checked.error()));
  return *checked;
}

void sync_desktop_entries_after_removal(const InstalledEditor& removed) {
  auto scan = scan_editors();
  if (!scan) return;
  if (scan->missing_located.empty() &&
      std::all_of(scan->editors.begin(), scan->editors.end(),
                  [](const InstalledEditor& editor) { return is_damaged_executable(editor.location); })) {
    seam::remove_editor_desktop_entry();
  }
  const std::string key = version_key(removed.version);
  std::optional<std::string> surviving;
  for (const InstalledEditor& editor : scan->editors) {
    if (version_key(editor.version) != key || editor.location.empty()) continue;
    const bool set_aside = std::any_of(scan->missing_located.begin(), scan->missing_located.end(),
                                       [&](const InstalledEditor& gone) { return gone.location == editor.location; });
    if (set_aside || is_damaged_executable(editor.location)) continue;
    const std::string location = foundation::lossy_utf8_per_byte(editor.location);
    if (!surviving || location < *surviving) surviving = location;
  }
  const std::string removed_location = foundation::lossy_utf8_per_byte(removed.location);
  using Request = VersionDesktopEntryRequest;
  if (!surviving) {
    seam::version_desktop_entry({Request::RemoveVersion{removed.version, removed_location}});
    return;
  }
  seam::version_desktop_entry({Request::Ensure{*surviving, removed.version}});
  if (*surviving != removed_location) {
    seam::version_desktop_entry({Request::RetireLocation{removed_location, removed.version}});
  }
}

std::expected<UninstallOutcome, EditorRemovalError> uninstall_editor(std::string_view version,
                                                                     std::optional<std::string_view> architecture) {
  auto editors = installed_editors();
  if (!editors) return std::unexpected(EditorRemovalError{Kind::List, editors.error().text(), {}});
  const InstalledEditor* match = nullptr;
  for (const InstalledEditor& editor : *editors) {
    if (editor.version != version || !architectures_match(editor.architecture, architecture)) continue;
    if (match != nullptr) {
      return std::unexpected(
          selection(std::string(version) + " matches more than one install \u2014 cannot tell which to uninstall"));
    }
    match = &editor;
  }
  if (match == nullptr) return std::unexpected(selection("no installed editor " + std::string(version) + " to uninstall"));
  const InstalledEditor removed = *match;

  const auto folder = editor_folder_of(removed.location);
  if (!folder) return std::unexpected(selection("could not derive the install folder of " + std::string(version)));
  if (auto refused = quarn_install_state::check_editor_folder_path(*folder)) {
    return std::unexpected(folder_error(*refused));
  }
  auto target = removal_target_folder(*folder);
  if (!target) return std::unexpected(std::move(target.error()));
  auto cancelled = remove_editor_folder(target->value_or(*folder));
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  if (*cancelled) return UninstallOutcome::Cancelled;

  // The folder is gone: a list entry that could not be dropped only shows
  // as missing at the next scan.
  if (const auto config_dir = quarn_store::app_config_dir()) (void)forget_location(*config_dir, removed.location);
  sync_desktop_entries_after_removal(removed);
  return UninstallOutcome::Uninstalled;
}

}  // namespace quarn_editors
