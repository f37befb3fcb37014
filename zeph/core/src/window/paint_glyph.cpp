// Glyph placement and glyph sprites: where a glyph lands in device pixels,
// how it is rendered, and the sprite that shows its atlas tile.

#include <algorithm>
#include <cmath>
#include <utility>

#include "zeph/app/text_rendering.hpp"
#include "zeph/layout/snap.hpp"
#include "zeph/platform.hpp"
#include "zeph/scene/atlas.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::window {

namespace {

using text_system::GlyphRasterKind;

bool wants_subpixel_glyphs(Window& window, text_system::FontId font, float font_size) {
  // Sub-pixel coverage blends against what lies behind the glyph, so it
  // needs an opaque window, no open layer and a renderer that can blend it.
  if (window.next_frame().scene.open_filter_depth() != 0) return false;
  if (!window.platform_window) return false;
  if (window.platform_window->background_appearance() != platform::WindowBackgroundAppearance::Opaque) return false;
  if (!window.platform_window->supports_dual_source_blending()) return false;
  const std::uint8_t setting = window.text_rendering ? window.text_rendering->mode : 0;
  const std::uint8_t answer = setting == 0 && window.text_system ? window.text_system->rendering_mode(font, font_size)
                                                                  : setting;
  return answer == 1;
}

scene::AtlasError no_atlas() { return {scene::AtlasErrorKind::BuildFailed, "the window has no sprite atlas"}; }

}  // namespace

std::expected<scene::RasterizedGlyph, scene::AtlasError> rasterize_glyph_for_atlas(
    const text_system::WindowTextSystem& text_system, const text_system::GlyphRasterParams& params) {
  auto raster = text_system.rasterize_glyph(params);
  if (!raster) return std::unexpected(scene::AtlasError{scene::AtlasErrorKind::BuildFailed, raster.error().full_text()});
  if (raster->width < 0) return std::unexpected(scene::AtlasError{scene::AtlasErrorKind::BuildFailed, "glyph raster width is negative"});
  if (raster->height < 0) {
    return std::unexpected(scene::AtlasError{scene::AtlasErrorKind::BuildFailed, "glyph raster height is negative"});
  }
  const bool no_size = raster->width == 0 || raster->height == 0;
  const bool blank = no_size || raster->pixels.empty();
  if (blank && !(raster->width == 0 && raster->height == 0 && raster->pixels.empty())) {
    return std::unexpected(
        scene::AtlasError{scene::AtlasErrorKind::BuildFailed, "empty glyph raster must have zero size and no pixels"});
  }
  // The text system hands four-byte pictures over in red, green, blue,
  // alpha order; the atlas takes them in blue, green, red, alpha order (the
  // order of decoded images), so the red and blue bytes trade places here,
  // or colour glyphs would show with red and blue exchanged and sub-pixel
  // coverage would fringe the wrong way.
  if (raster->kind != GlyphRasterKind::Monochrome) {
    for (std::size_t i = 0; i + 3 < raster->pixels.size(); i += 4) std::swap(raster->pixels[i], raster->pixels[i + 2]);
  }
  scene::RasterizedGlyph glyph;
  glyph.pixels = std::move(raster->pixels);
  glyph.offset = {raster->left, raster->top};
  glyph.size = {raster->width, raster->height};
  glyph.kind = raster->kind;
  glyph.is_color = raster->kind == GlyphRasterKind::Polychrome;
  return glyph;
}

std::expected<void, scene::AtlasError> Window::paint_glyph(text_system::FontId font, text_system::GlyphId glyph,
                                                           scene::Hsla color, geometry::Point<float> origin,
                                                           float font_size, text_system::GlyphPaintKey paint_key) {
  const float s = scale_factor;
  if (paint_key.raster_kind != static_cast<std::uint8_t>(GlyphRasterKind::Polychrome)) {
    paint_key.raster_kind = static_cast<std::uint8_t>(wants_subpixel_glyphs(*this, font, font_size)
                                                          ? GlyphRasterKind::Subpixel
                                                          : GlyphRasterKind::Monochrome);
  }
  // Quarter-pixel positions horizontally: four variants of one glyph cover
  // every placement, whole pixels vertically.
  const float y = layout::snap_device_pixels(origin.y * s);
  const float quarters = layout::snap_device_pixels(origin.x * s * 4) / 4;
  const float x = std::floor(quarters);
  const float variant = std::clamp(std::round((quarters - x) * 4), 0.0f, 3.0f);

  text_system::GlyphRasterParams params;
  params.font = font;
  params.glyph = glyph;
  // The raster parameters carry the size in logical pixels next to the
  // scale factor; the rasterizer multiplies the two.
  params.font_size = font_size;
  params.scale_factor = s;
  params.subpixel_variant_x = static_cast<std::uint8_t>(variant);
  params.subpixel_variant_y = 0;
  params.paint_key = paint_key;
  color.s = std::clamp(color.s, 0.0f, 1.0f);
  color.l = std::clamp(color.l, 0.0f, 1.0f);
  color.a = std::clamp(color.a, 0.0f, 1.0f);
  return paint_glyph_sprite({x, y}, params, color);
}

std::expected<void, scene::AtlasError> Window::paint_glyph_sprite(geometry::Point<float> device_origin,
                                                                  const text_system::GlyphRasterParams& params,
                                                                  scene::Hsla color) {
  if (!sprite_atlas) return std::unexpected(no_atlas());
  const text_system::WindowTextSystem empty_text_system;
  const text_system::WindowTextSystem& glyphs = text_system ? *text_system : empty_text_system;
  auto entry = sprite_atlas->get_or_insert_glyph(params, [&] { return rasterize_glyph_for_atlas(glyphs, params); });
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!entry->tile) return {};
  const scene::Bounds bounds{{device_origin.x + static_cast<float>(entry->offset.x),
                              device_origin.y + static_cast<float>(entry->offset.y)},
                             {static_cast<float>(entry->tile->bounds.size.width),
                              static_cast<float>(entry->tile->bounds.size.height)}};
  const scene::ContentMask mask = device_content_mask(current_content_mask(), scale_factor);
  scene::Scene& scene = next_frame().scene;
  switch (entry->kind) {
    case GlyphRasterKind::Polychrome: {
      scene::PolychromeSprite sprite;
      sprite.grayscale = 0;
      sprite.opacity = 1.0f;
      sprite.corner_smoothing = 0.0f;
      sprite.bounds = bounds;
      sprite.content_mask = mask;
      sprite.corner_radii = {};
      sprite.tile = *entry->tile;
      scene.insert_primitive(sprite);
      break;
    }
    case GlyphRasterKind::Subpixel: {
      scene::SubpixelSprite sprite;
      sprite.bounds = bounds;
      sprite.content_mask = mask;
      sprite.color = with_hue_in_turns(color);
      sprite.tile = *entry->tile;
      sprite.transformation = scene::TransformationMatrix::unit();
      scene.insert_primitive(sprite);
      break;
    }
    case GlyphRasterKind::Monochrome: {
      scene::MonochromeSprite sprite;
      sprite.bounds = bounds;
      sprite.content_mask = mask;
      sprite.color = with_hue_in_turns(color);
      sprite.tile = *entry->tile;
      sprite.transformation = scene::TransformationMatrix::unit();
      scene.insert_primitive(sprite);
      break;
    }
  }
  return {};
}

}  // namespace zeph::window
