#include "quarn_store/config_dir.hpp"

#include <cstdlib>

#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"

namespace quarn_store {
namespace {

constexpr std::string_view kSlotVariable = "VELTRANE_ENV_SLOT";

std::string slot_error() {
  return std::string(kSlotVariable) + " must be an integer between 0 and " + std::to_string(kMaxSideBySideSlot);
}

// An environment variable that is unset, empty or not UTF-8 counts as absent.
std::optional<std::string> usable_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !foundation::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::expected<std::optional<std::uint32_t>, std::string> read_slot() {
  const char* raw = std::getenv(std::string(kSlotVariable).c_str());
  if (raw == nullptr) return std::nullopt;
  if (!foundation::is_valid_utf8(raw)) return std::unexpected(slot_error());
  const std::string_view trimmed = foundation::trim_unicode_space(raw);
  if (trimmed.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : trimmed) {
    if (c < '0' || c > '9') return std::unexpected(slot_error());
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::unexpected(slot_error());
  }
  if (value > kMaxSideBySideSlot) return std::unexpected(slot_error());
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::expected<std::optional<std::uint32_t>, std::string> side_by_side_slot() {
  static const std::expected<std::optional<std::uint32_t>, std::string> slot = read_slot();
  return slot;
}

std::string slot_qualified_name(std::string_view name, std::optional<std::uint32_t> slot) {
  std::string qualified(name);
  if (slot) qualified += "-slot-" + std::to_string(*slot);
  return qualified;
}

std::expected<std::filesystem::path, StoreError> app_config_dir() {
  std::string base;
  if (const auto xdg = usable_variable("XDG_CONFIG_HOME")) {
    base = without_trailing_slashes(*xdg) + "/vornaquarn";
  } else if (const auto home = usable_variable("HOME")) {
    base = without_trailing_slashes(*home) + "/.config/vornaquarn";
  } else {
    return std::unexpected(StoreError{StoreErrorKind::ConfigDir, "neither XDG_CONFIG_HOME nor HOME is set", {}});
  }
  const auto slot = side_by_side_slot();
  if (!slot) return std::unexpected(StoreError{StoreErrorKind::ConfigDir, slot.error(), {}});
  return std::filesystem::path(slot_qualified_name(base, *slot));
}

}  // namespace quarn_store
