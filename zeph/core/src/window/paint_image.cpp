// Images and SVG icons: tiles of the window's atlas drawn as sprites. An
// image frame is uploaded at a level of detail matched to its size on
// screen; an icon is rasterized at twice its device size, once per size.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/assets/downscale.hpp"
#include "zeph/image/render_image.hpp"
#include "zeph/layout/snap.hpp"
#include "zeph/scene/atlas.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/svg/svg_renderer.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::window {

namespace {

scene::AtlasError no_atlas() { return {scene::AtlasErrorKind::BuildFailed, "the window has no sprite atlas"}; }

std::uint8_t highest_level(const image::ImageFrame& frame) {
  const std::uint32_t side = std::max({frame.width, frame.height, 1u});
  return static_cast<std::uint8_t>(std::floor(std::log2(static_cast<double>(side))));
}

// A float to a signed 32-bit size: 0 for NaN, saturating above.
std::int32_t saturating_side(float value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::uint8_t image_level_of_detail(scene::AtlasSize frame_size, scene::Size device_size) {
  if (!(device_size.width > 0 && device_size.height > 0)) return 0;
  const double ratio = std::min(frame_size.width / static_cast<double>(device_size.width),
                                frame_size.height / static_cast<double>(device_size.height));
  if (!(ratio >= 2)) return 0;
  const double wanted = std::clamp(std::round(std::log2(ratio)), 0.0, 255.0);
  const double side = std::max({frame_size.width, frame_size.height, 1});
  return static_cast<std::uint8_t>(std::min(wanted, std::floor(std::log2(side))));
}

scene::AtlasPixels image_frame_for_level(const image::RenderImage& image, std::uint32_t frame_index,
                                         std::uint8_t level) {
  if (frame_index >= image.frame_count()) foundation::fatal("It's the caller's job to pass a valid frame index");
  const image::ImageFrame& frame = image.frames()[frame_index];
  scene::AtlasPixels pixels;
  if (level == 0) {
    pixels.size = {static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height)};
    pixels.bytes = frame.bgra;
    return pixels;
  }
  pixels.size = {static_cast<std::int32_t>(assets::downscaled_side(frame.width, level)),
                 static_cast<std::int32_t>(assets::downscaled_side(frame.height, level))};
  pixels.bytes = assets::downscale_image(frame.bgra, frame.width, frame.height, level);
  return pixels;
}

std::expected<void, scene::AtlasError> Window::paint_image(const scene::Bounds& bounds,
                                                           const scene::Corners& corner_radii,
                                                           const image::RenderImage& image, std::uint32_t frame_index,
                                                           float opacity, bool grayscale, float corner_smoothing) {
  const scene::ContentMask mask = current_content_mask();
  const scene::Bounds visible = intersect_bounds(bounds, mask.bounds);
  const auto has_area = [](const scene::Bounds& b) { return b.size.width > 0 && b.size.height > 0; };
  if (!has_area(bounds) || !has_area(visible)) return {};
  if (!sprite_atlas) return std::unexpected(no_atlas());

  const float s = scale_factor;
  scene::AtlasSize frame_size;
  if (frame_index < image.frame_count()) {
    const image::ImageFrame& frame = image.frames()[frame_index];
    frame_size = {static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height)};
  }
  const std::uint8_t level =
      image_level_of_detail(frame_size, {bounds.size.width * s, bounds.size.height * s});
  auto tile = sprite_atlas->get_or_insert_with(
      scene::AtlasKey::image(image.id(), frame_index, level),
      [&]() -> std::expected<std::optional<scene::AtlasPixels>, scene::AtlasError> {
        return image_frame_for_level(image, frame_index, level);
      });
  if (!tile) return std::unexpected(std::move(tile.error()));
  if (!*tile) foundation::fatal("Callback above only returns Some");

  scene::AtlasTile sprite_tile = **tile;
  scene::Bounds painted = bounds;
  if (visible.size.width < bounds.size.width || visible.size.height < bounds.size.height) {
    // Only the visible part is drawn, from the same part of the tile, so the
    // picture keeps its place and scale.
    const scene::AtlasBounds whole = sprite_tile.bounds;
    const auto crop = [](float offset, float visible_size, float full, std::int32_t tile_origin,
                         std::int32_t tile_size, std::int32_t& origin_out, std::int32_t& size_out) {
      const std::int32_t far = tile_origin + tile_size;
      const auto start = static_cast<std::int32_t>(std::round(offset / full * tile_size));
      const auto length = static_cast<std::int32_t>(std::round(visible_size / full * tile_size));
      origin_out = std::clamp(tile_origin + start, tile_origin, far);
      size_out = std::clamp(length, 0, far - origin_out);
    };
    crop(visible.origin.x - bounds.origin.x, visible.size.width, bounds.size.width, whole.origin.x, whole.size.width,
         sprite_tile.bounds.origin.x, sprite_tile.bounds.size.width);
    crop(visible.origin.y - bounds.origin.y, visible.size.height, bounds.size.height, whole.origin.y,
         whole.size.height, sprite_tile.bounds.origin.y, sprite_tile.bounds.size.height);
    painted = visible;
  }

  scene::PolychromeSprite sprite;
  sprite.grayscale = grayscale ? 1 : 0;
  sprite.opacity = std::clamp(opacity, 0.0f, 1.0f);
  sprite.corner_smoothing = std::clamp(corner_smoothing, 0.0f, 1.0f);
  sprite.bounds = device_bounds(painted, s);
  sprite.content_mask = device_content_mask(mask, s);
  sprite.corner_radii = scale_corners(corner_radii, s);
  sprite.tile = sprite_tile;
  next_frame().scene.insert_primitive(sprite);
  return {};
}

void Window::release_image_tiles(const image::RenderImage& image) {
  if (!sprite_atlas) return;
  for (std::uint32_t i = 0; i < image.frame_count(); ++i) {
    const std::uint8_t top = highest_level(image.frames()[i]);
    for (std::uint32_t level = 0; level <= top; ++level) {
      sprite_atlas->remove(scene::AtlasKey::image(image.id(), i, static_cast<std::uint8_t>(level)));
    }
  }
}

std::expected<std::optional<scene::AtlasPixels>, scene::AtlasError> rasterize_svg_for_atlas(
    svg::SvgRenderer& renderer, const std::string& path, scene::AtlasSize size) {
  if (size.width == 0 || size.height == 0) {
    return std::unexpected(scene::AtlasError{scene::AtlasErrorKind::BuildFailed, "can't render at a zero size"});
  }
  auto rendered = renderer.render(path, size);
  if (!rendered) return std::unexpected(scene::AtlasError{scene::AtlasErrorKind::BuildFailed, rendered.error()});
  return std::move(*rendered);
}

std::expected<void, scene::AtlasError> Window::paint_svg_icon(const scene::Bounds& bounds,
                                                              const std::shared_ptr<const std::string>& path,
                                                              const scene::TransformationMatrix& transformation,
                                                              scene::Hsla color, app::App& app) {
  const float s = scale_factor;
  const scene::Bounds device = device_bounds(bounds, s);
  const scene::AtlasSize raster{saturating_side(std::ceil(2 * device.size.width)),
                                saturating_side(std::ceil(2 * device.size.height))};
  if (!sprite_atlas) return std::unexpected(no_atlas());
  auto tile = sprite_atlas->get_or_insert_with(
      scene::AtlasKey::svg(path, raster), [&]() -> std::expected<std::optional<scene::AtlasPixels>, scene::AtlasError> {
        if (!app.svg_renderer()) {
          return std::unexpected(scene::AtlasError{scene::AtlasErrorKind::BuildFailed, "no SVG renderer"});
        }
        return rasterize_svg_for_atlas(*app.svg_renderer(), path ? *path : std::string(), raster);
      });
  if (!tile) return std::unexpected(std::move(tile.error()));
  if (!*tile) return {};

  const scene::AtlasSize tile_size = (*tile)->bounds.size;
  scene::MonochromeSprite sprite;
  sprite.bounds = {{layout::snap_device_pixels(device.origin.x + device.size.width / 2 - tile_size.width / 4.0f),
                    layout::snap_device_pixels(device.origin.y + device.size.height / 2 - tile_size.height / 4.0f)},
                   {std::ceil(tile_size.width / 2.0f), std::ceil(tile_size.height / 2.0f)}};
  sprite.content_mask = device_content_mask(current_content_mask(), s);
  sprite.color = with_hue_in_turns(color);
  sprite.tile = **tile;
  sprite.transformation = transformation;
  next_frame().scene.insert_primitive(sprite);
  return {};
}

}  // namespace zeph::window
