#pragma once

// The main program's own operations on store documents. Each is one pass of
// the store's pipeline on its document and returns the pipeline's error
// unchanged.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "quarn_store/error.hpp"

namespace quarn_zeph::settings_store {

// `firstTimeSettings`: `showLearnTemplates` := false, only in a document that
// is an object already; true when it was written.
[[nodiscard]] std::expected<bool, quarn_store::StoreError> hide_learn_templates(const std::filesystem::path& directory);
// `skipRemoveConfirmation`: `always` made a boolean (false unless it is one),
// then `timestamp` := the milliseconds given.
[[nodiscard]] std::expected<void, quarn_store::StoreError> stamp_skip_remove_confirmation(
    const std::filesystem::path& directory, std::int64_t timestamp_ms);
// `secondaryInstallPath`: the whole document becomes the text.
[[nodiscard]] std::expected<void, quarn_store::StoreError> write_secondary_install_path(
    const std::filesystem::path& directory, std::string_view folder);

}  // namespace quarn_zeph::settings_store
