#pragma once

#include <expected>
#include <filesystem>

#include "quarn_store/error.hpp"

namespace quarn_zeph::ui::get_set_up {

// `firstTimeOpenKey` becomes the boolean false: the program has been opened.
[[nodiscard]] std::expected<void, quarn_store::StoreError> write_first_time_open_key(
    const std::filesystem::path& directory);
// `firstTimeSettings`: `hasSeenGetSetUp` := true (an object is kept, anything
// else becomes a new object).
[[nodiscard]] std::expected<void, quarn_store::StoreError> set_has_seen_get_set_up(
    const std::filesystem::path& directory);

}  // namespace quarn_zeph::ui::get_set_up
