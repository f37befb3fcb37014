#pragma once

#include <expected>
#include <filesystem>

#include "quarn_store/error.hpp"

namespace quarn_zeph::ui::first_time_user {

// `firstTimeSettings`: `showEditorRecommendation` := the flag.
[[nodiscard]] std::expected<void, quarn_store::StoreError> set_show_editor_recommendation(
    const std::filesystem::path& directory, bool show);

}  // namespace quarn_zeph::ui::first_time_user
