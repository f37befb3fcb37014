#include "zeph/scene/atlas.hpp"

#include <string_view>

namespace zeph::scene {

namespace {
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

GlyphRenderMode mode_of(text_system::GlyphRasterKind kind) {
  switch (kind) {
    case text_system::GlyphRasterKind::Subpixel:
      return GlyphRenderMode::Subpixel;
    case text_system::GlyphRasterKind::Polychrome:
      return GlyphRenderMode::Color;
    case text_system::GlyphRasterKind::Monochrome:
      break;
  }
  return GlyphRenderMode::Grayscale;
}
}  // namespace

std::string_view to_string(AtlasTextureKind kind) {
  switch (kind) {
    case AtlasTextureKind::Monochrome:
      return "Monochrome";
    case AtlasTextureKind::Polychrome:
      return "Polychrome";
    case AtlasTextureKind::Subpixel:
      return "Subpixel";
  }
  return "Unknown";
}

std::size_t bytes_per_pixel(AtlasTextureKind kind) { return kind == AtlasTextureKind::Monochrome ? 1 : 4; }

AtlasTextureKind atlas_texture_kind(text_system::GlyphRasterKind kind) {
  switch (kind) {
    case text_system::GlyphRasterKind::Subpixel:
      return AtlasTextureKind::Subpixel;
    case text_system::GlyphRasterKind::Polychrome:
      return AtlasTextureKind::Polychrome;
    case text_system::GlyphRasterKind::Monochrome:
      break;
  }
  return AtlasTextureKind::Monochrome;
}

bool operator==(const SvgAtlasKey& a, const SvgAtlasKey& b) {
  if (a.size != b.size) return false;
  if (a.path == b.path) return true;
  if (!a.path || !b.path) return false;
  return *a.path == *b.path;
}

AtlasKey AtlasKey::glyph(const text_system::GlyphRasterParams& params) {
  return glyph(params, mode_of(params.raster_kind()));
}

AtlasKey AtlasKey::glyph(const text_system::GlyphRasterParams& params, GlyphRenderMode mode) {
  return AtlasKey(GlyphAtlasKey{params, mode});
}

AtlasKey AtlasKey::svg(std::shared_ptr<const std::string> path, AtlasSize size) {
  return AtlasKey(SvgAtlasKey{std::move(path), size});
}

AtlasKey AtlasKey::image(std::uint64_t image_id, std::uint32_t frame_index, std::uint8_t level) {
  return AtlasKey(ImageAtlasKey{image_id, frame_index, level});
}

AtlasTextureKind AtlasKey::texture_kind() const {
  if (const auto* glyph = std::get_if<GlyphAtlasKey>(&value_)) {
    switch (glyph->mode) {
      case GlyphRenderMode::Subpixel:
        return AtlasTextureKind::Subpixel;
      case GlyphRenderMode::Color:
        return AtlasTextureKind::Polychrome;
      case GlyphRenderMode::Grayscale:
        break;
    }
    return AtlasTextureKind::Monochrome;
  }
  if (std::holds_alternative<SvgAtlasKey>(value_)) return AtlasTextureKind::Monochrome;
  return AtlasTextureKind::Polychrome;
}

std::size_t hash_value(const AtlasKey& key) {
  const auto& value = key.value();
  std::size_t seed = value.index();
  if (const auto* glyph = std::get_if<GlyphAtlasKey>(&value)) {
    seed = mix(seed, text_system::hash_value(glyph->params));
    return mix(seed, static_cast<std::size_t>(glyph->mode));
  }
  if (const auto* svg = std::get_if<SvgAtlasKey>(&value)) {
    seed = mix(seed, svg->path ? std::hash<std::string_view>{}(*svg->path) : 0);
    seed = mix(seed, static_cast<std::uint32_t>(svg->size.width));
    return mix(seed, static_cast<std::uint32_t>(svg->size.height));
  }
  const auto& image = std::get<ImageAtlasKey>(value);
  seed = mix(seed, std::hash<std::uint64_t>{}(image.image_id));
  seed = mix(seed, image.frame_index);
  return mix(seed, image.level);
}

}  // namespace zeph::scene
