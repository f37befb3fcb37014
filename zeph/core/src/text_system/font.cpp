#include "zeph/text_system/font.hpp"

#include <bit>

namespace zeph::text_system {

namespace {
std::size_t mix(std::size_t seed, std::uint64_t value) {
  return seed ^ (std::hash<std::uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
}  // namespace

bool operator==(const FontDescriptor& a, const FontDescriptor& b) {
  return a.family == b.family && a.features == b.features && a.fallbacks == b.fallbacks &&
         bits(a.weight) == bits(b.weight) && bits(a.width) == bits(b.width) && a.style == b.style;
}

std::size_t hash_value(const FontDescriptor& font) {
  std::size_t seed = std::hash<std::string>{}(font.family);
  for (const FontFeature& feature : font.features) seed = mix(seed, (std::uint64_t{feature.tag} << 32) | feature.value);
  if (font.fallbacks) {
    seed = mix(seed, font.fallbacks->size() + 1);
    for (const std::string& family : *font.fallbacks) seed = mix(seed, std::hash<std::string>{}(family));
  }
  seed = mix(seed, (std::uint64_t{bits(font.weight)} << 32) | bits(font.width));
  return mix(seed, static_cast<std::uint8_t>(font.style));
}

FontData FontData::owned(std::vector<std::uint8_t> bytes) {
  auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  FontData data;
  data.bytes_ = std::span<const std::uint8_t>(held->data(), held->size());
  data.keeper_ = std::move(held);
  return data;
}

FontData FontData::borrowed_static(std::span<const std::uint8_t> bytes) {
  FontData data;
  data.bytes_ = bytes;
  return data;
}

std::string TextError::full_text() const {
  if (cause.empty()) return message;
  return message + ": " + cause;
}

}  // namespace zeph::text_system
