#pragma once

// The folder a failed install left in an install root, removed only while it
// is provably that unregistered leftover; and dropping an editor from the
// list, which keeps its folder out of later scans.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_editors/uninstall.hpp"

namespace quarn_editors {

enum class FailedInstallOutcome : std::uint8_t { Removed, LeftInPlace };

// Called between the identity check and the re-checks right before the
// deletion (tests change the folder there).
using BeforeFinalChecks = std::function<void()>;

[[nodiscard]] std::expected<FailedInstallOutcome, EditorRemovalError> remove_failed_install(
    std::string_view version, std::optional<std::string_view> architecture, const std::filesystem::path& folder,
    const BeforeFinalChecks& before_final_checks = {});

// Forgets the executable's entries in `editors-v2`; a version-named folder
// directly in an install root that the program did not install is added to
// `excludedEditorFolders` so that the scan no longer lists it.
[[nodiscard]] std::expected<void, EditorRemovalError> forget_editor(std::string_view executable);

}  // namespace quarn_editors
