#pragma once

#include <expected>
#include <filesystem>

#include "quarn_store/error.hpp"

namespace quarn_zeph::ui::settings::panes::appearance {

// `hideGetSetUp`: the whole document becomes the flag.
[[nodiscard]] std::expected<void, quarn_store::StoreError> write_hide_get_set_up(
    const std::filesystem::path& directory, bool hide);

}  // namespace quarn_zeph::ui::settings::panes::appearance
