#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The hidden desktop entry of each installed editor version: it carries the
// version's window class, so the desktop shell can give that editor's
// windows their own name and the editor icon. Best effort throughout: these
// functions do their work or silently do less, and report nothing.
namespace quarn_installs {

// Every versioned entry's id starts with this; the launcher entry's does not.
inline constexpr std::string_view kVersionedEntryPrefix = "vornaquarn-vorna-editor-";

// XDG_DATA_HOME, else HOME/.local/share (see install_exec::data_home_from).
std::optional<std::filesystem::path> editor_data_home();

// The text with every character other than an ASCII letter or digit, "-",
// "." or "_" replaced by one "-" (one per character, not per byte).
std::string desktop_id_component(std::string_view text);

// "vornaquarn-vorna-editor-" and the version made safe for an id (an
// architecture suffix after a version-shaped text dropped); nothing when the
// version leaves no such text (a blank version has no entry).
std::optional<std::string> versioned_desktop_entry_id(std::string_view version);
std::optional<std::filesystem::path> versioned_desktop_entry_path(const std::filesystem::path& data_home,
                                                                  std::string_view version);

// Writes the version's entry for the executable, unless the content on disk
// is already the same (the file then keeps its times). Nothing is written
// for an executable text with a control character or an empty executable.
void write_versioned_desktop_entry(const std::filesystem::path& data_home, std::string_view executable,
                                   std::string_view version);

// Brings the editor's entries up to date: drops an unused legacy launcher
// link, refreshes the launcher entry and icon from the editor's install
// folder and writes the versioned entry.
void ensure_editor_desktop_entry(const std::filesystem::path& executable, std::string_view version);

// Removes the version's entry and, with an executable, every other versioned
// entry that starts that executable, and its legacy launcher link.
void remove_editor_desktop_entries(std::string_view version, const std::optional<std::filesystem::path>& executable);

// Deletes the link named after the version's entry id next to the executable
// when it is the executable (a link to it, or a second name of it) and no
// running process was started through it.
void remove_legacy_launcher_link(const std::filesystem::path& executable, std::string_view version);

// One editor of the editor list: its version and its executable as text.
struct EditorEntry {
  std::string version;
  std::string executable;
};

// Makes the versioned entries match the editor list: one entry per id (the
// smallest executable text wins a shared id), stale ones deleted, the
// launcher entry given to the editor with the smallest executable text or
// removed when no editor has a usable executable. `unlisted_executables` are
// editors that count for the launcher entry but get no versioned entry.
void sync_editor_desktop_entries(const std::vector<EditorEntry>& editors,
                                 const std::vector<std::string>& unlisted_executables);

// sync_editor_desktop_entries, at most once per process: true for the call
// that ran it. Later and concurrent calls return false at once.
bool sync_editor_desktop_entries_once(const std::vector<EditorEntry>& editors,
                                      const std::vector<std::string>& unlisted_executables);

// What the editor list asks of the versioned entries when an editor is
// located or leaves the list.
struct VersionDesktopEntryRequest {
  struct Ensure {
    std::filesystem::path executable;
    std::string version;
  };
  struct Remove {
    std::optional<std::filesystem::path> executable;
    std::string version;
  };
  struct DropLegacyLink {
    std::filesystem::path executable;
    std::string version;
  };
  std::variant<Ensure, Remove, DropLegacyLink> action;
};

// The provider of those requests: one call per request, its fields as the
// arguments.
void version_desktop_entry_provider(const VersionDesktopEntryRequest& request);

}  // namespace quarn_installs
