#include "zeph/text_system/glyph.hpp"

#include <bit>

namespace zeph::text_system {

namespace {
std::size_t mix(std::size_t seed, std::uint64_t value) {
  // 64-bit variant of the usual hash combiner; good enough spread for maps.
  return seed ^ (std::hash<std::uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
}  // namespace

bool operator==(const GlyphRasterParams& a, const GlyphRasterParams& b) {
  return a.font == b.font && a.glyph == b.glyph &&
         std::bit_cast<std::uint32_t>(a.font_size) == std::bit_cast<std::uint32_t>(b.font_size) &&
         std::bit_cast<std::uint32_t>(a.scale_factor) == std::bit_cast<std::uint32_t>(b.scale_factor) &&
         a.subpixel_variant_x == b.subpixel_variant_x && a.subpixel_variant_y == b.subpixel_variant_y &&
         a.paint_key == b.paint_key;
}

std::size_t hash_value(const GlyphRasterParams& params) {
  std::size_t seed = 0;
  seed = mix(seed, params.font.value);
  seed = mix(seed, params.glyph.value);
  seed = mix(seed, std::bit_cast<std::uint32_t>(params.font_size));
  seed = mix(seed, std::bit_cast<std::uint32_t>(params.scale_factor));
  seed = mix(seed, (std::uint64_t{params.subpixel_variant_x} << 8) | params.subpixel_variant_y);
  const GlyphPaintKey& key = params.paint_key;
  std::uint64_t packed = 0;
  packed = (packed << 8) | key.color_glyph;
  packed = (packed << 8) | key.raster_kind;
  packed = (packed << 8) | key.paint_style;
  for (std::uint8_t channel : key.color) packed = (packed << 8) | channel;
  return mix(seed, packed);
}

}  // namespace zeph::text_system
