#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_store/error.hpp"

namespace quarn_store {

inline constexpr std::uint32_t kMaxSideBySideSlot = 20;

// XDG_CONFIG_HOME/vornaquarn, else HOME/.config/vornaquarn, with "-slot-N"
// appended in side-by-side slot N. Computed on every call; never created
// here. Errors (kind ConfigDir): "neither XDG_CONFIG_HOME nor HOME is set",
// or the slot error.
std::expected<std::filesystem::path, StoreError> app_config_dir();

// The side-by-side slot from VELTRANE_ENV_SLOT, read once per process: no
// slot, 0 to 20, or the error "VELTRANE_ENV_SLOT must be an integer between
// 0 and 20".
std::expected<std::optional<std::uint32_t>, std::string> side_by_side_slot();

// `name`, or `name` followed by "-slot-" and the slot.
std::string slot_qualified_name(std::string_view name, std::optional<std::uint32_t> slot);

// Creates the directory (and missing parents) readable by the user only, and
// takes group and other bits off an existing one. A directory that exists
// but cannot be tightened is accepted as it is.
std::expected<void, StoreError> ensure_private_dir(const std::filesystem::path& path);

// Succeeds when a file can be created and removed in the directory. Errors:
// "{} is not a directory", "cannot write to {}" (with the cause).
std::expected<void, StoreError> is_dir_writable(const std::filesystem::path& path);

}  // namespace quarn_store
