#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "quarn_store/error.hpp"

namespace quarn_zeph::modules_preference {

// `modulesPreference` in `directory`: `selected`, then `deselected`, each the
// strings in their order; other members stay.
[[nodiscard]] std::expected<void, quarn_store::StoreError> write_modules_preference(
    const std::filesystem::path& directory, const std::vector<std::string>& selected,
    const std::vector<std::string>& deselected);

}  // namespace quarn_zeph::modules_preference
