#pragma once

// Editors the program did not install enter the list here: picked by the
// user, or reported by a running editor. Each becomes a located `editors-v2`
// entry (manual) written under the document's lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_editors/editor_list.hpp"
#include "quarn_editors/editor_store.hpp"

namespace quarn_editors {

// Why a picked file or folder is not a usable editor. Only NotAnApp and
// Unknown arise on Linux; the other two keep their place and their texts.
enum class EditorNotValidReason : std::uint8_t { NotAnApp, NotAVornaApp, AppNotSigned, Unknown };

// "install:ERROR_NOT_AN_APP", "install:ERROR_NOT_A_VORNA_APP",
// "install:ERROR_APP_NOT_SIGNED" or "install:EDITOR_NOT_VALID".
std::string_view text_key(EditorNotValidReason reason);

struct EditorNotValid {
  using Reason = EditorNotValidReason;
  Reason reason = Reason::Unknown;
  std::string location;
  // The reason's text with `location` filled in.
  std::string text() const;
  // EditorNotValid { reason: NotAnApp, location: "/picked" }
  std::string debug() const;
};

struct LocateError {
  // A plain message ("no Vorna editor found at that location", ...), the
  // store's error, or one of the two typed refusals.
  std::variant<std::string, EditorNotValid, AlreadyInList, quarn_store::StoreError> error;
  std::string text() const;
};

[[nodiscard]] std::expected<void, LocateError> locate_editor_at(const std::filesystem::path& path, bool used_shift_key);
[[nodiscard]] std::expected<void, LocateError> locate_picked_editor(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, LocateError> locate_picked_editor_with_shift(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, LocateError> add_located_editor(const std::filesystem::path& folder,
                                                                  const std::filesystem::path& executable,
                                                                  bool used_shift_key);
// True when the editor was added, false when it was known already.
[[nodiscard]] std::expected<bool, LocateError> locate_connected_editor(const std::filesystem::path& executable);

// The locations whose executable is an empty regular file (links followed).
std::set<std::string> damaged_editor_locations(const std::vector<InstalledEditor>& editors);
// <folder>/<entry>/ivy.xml for each entry of the folder, in listing order.
std::vector<std::filesystem::path> playback_engine_manifests(const std::filesystem::path& folder);

namespace linux_version {
// The folder's name (a leading "Vorna-" dropped) when it is a version, else
// the first `vornaVersion` attribute of the build-platform modules' ivy.xml.
std::optional<std::string> detect_editor_version(const std::filesystem::path& folder,
                                                 const std::filesystem::path& location);
}  // namespace linux_version

}  // namespace quarn_editors
