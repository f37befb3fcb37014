#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <utility>

#include "desktop_files.hpp"
#include "foundation/utf8.hpp"
#include "quarn_installs/desktop_entry.hpp"
#include "quarn_installs/editor_desktop_entry.hpp"
#include "versioned_entries.hpp"

namespace quarn_installs {

using namespace versioned_entries;

void sync_editor_desktop_entries(const std::vector<EditorEntry>& editors,
                                 const std::vector<std::string>& unlisted_executables) {
  const auto data_home = editor_data_home();
  if (!data_home) return;
  const bool any_usable = std::ranges::any_of(
      editors, [](const EditorEntry& editor) { return !empty_executable(std::filesystem::path(editor.executable)); });
  if (!any_usable) install_exec::remove_desktop_entry_files(*data_home);

  // One entry per id; of editors sharing one (an x86_64 and an arm64 install
  // of a version), the smallest executable text owns it.
  std::map<std::string, EditorEntry> owners;
  for (const EditorEntry& editor : editors) {
    const auto id = versioned_desktop_entry_id(editor.version);
    if (!id || desktop_files::has_control_character(editor.executable)) continue;
    if (std::ranges::find(unlisted_executables, editor.executable) != unlisted_executables.end()) continue;
    if (empty_executable(std::filesystem::path(editor.executable))) continue;
    auto [at, inserted] = owners.try_emplace(*id, editor);
    if (!inserted && editor.executable < at->second.executable) at->second = editor;
  }
  for (const auto& [id, editor] : owners) write_versioned_desktop_entry(*data_home, editor.executable, editor.version);

  std::error_code error;
  std::filesystem::directory_iterator listing(*data_home / "applications", error);
  for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    const std::string name = foundation::lossy_utf8_per_byte(listing->path().filename().native());
    if (!name.ends_with(".desktop")) continue;
    const std::string stem = name.substr(0, name.size() - 8);
    if (stem.starts_with(kVersionedEntryPrefix) && !owners.contains(stem)) ::unlink(listing->path().c_str());
  }

  std::vector<EditorEntry> by_executable;
  for (const auto& [id, editor] : owners) by_executable.push_back(editor);
  std::ranges::sort(by_executable, {}, &EditorEntry::executable);
  if (!by_executable.empty()) refresh_launcher_entry_from(std::filesystem::path(by_executable.front().executable));
  for (const EditorEntry& editor : by_executable) {
    remove_legacy_launcher_link(std::filesystem::path(editor.executable), editor.version);
  }
}

bool sync_editor_desktop_entries_once(const std::vector<EditorEntry>& editors,
                                      const std::vector<std::string>& unlisted_executables) {
  // Set by the first call and never reset: several editor-list loads that
  // finish together still reconcile once per run.
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return false;
  sync_editor_desktop_entries(editors, unlisted_executables);
  return true;
}

void version_desktop_entry_provider(const VersionDesktopEntryRequest& request) {
  using Request = VersionDesktopEntryRequest;
  std::visit(
      [](const auto& action) {
        using Action = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<Action, Request::Ensure>) {
          ensure_editor_desktop_entry(action.executable, action.version);
        } else if constexpr (std::is_same_v<Action, Request::Remove>) {
          remove_editor_desktop_entries(action.version, action.executable);
        } else {
          remove_legacy_launcher_link(action.executable, action.version);
        }
      },
      request.action);
}

}  // namespace quarn_installs
