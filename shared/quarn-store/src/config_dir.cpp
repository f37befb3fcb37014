#include "quarn_store/config_dir.hpp"

#include <cstdlib>

#include "utf8_text.hpp"

namespace quarn_store {
namespace {

constexpr std::string_view kSlotVariable = "VELTRANE_ENV_SLOT";

std::string slot_error() {
  return std::string(kSlotVariable) + " must be an integer between 0 and " + std::to_string(kMaxSideBySideSlot);
}

// An environment variable that is unset, empty or not UTF-8 counts as absent.
std::optional<std::string> usable_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !detail::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space; the text is valid UTF-8.
std::string_view trim_unicode_space(std::string_view text) {
  const auto decode = [&](std::size_t pos, std::size_t& length) -> char32_t {
    const auto lead = static_cast<unsigned char>(text[pos]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return c;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_space(decode(start, length))) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t length = 0;
    if (!is_unicode_space(decode(begin, length))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::expected<std::optional<std::uint32_t>, std::string> read_slot() {
  const char* raw = std::getenv(std::string(kSlotVariable).c_str());
  if (raw == nullptr) return std::nullopt;
  if (!detail::is_valid_utf8(raw)) return std::unexpected(slot_error());
  const std::string_view trimmed = trim_unicode_space(raw);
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
