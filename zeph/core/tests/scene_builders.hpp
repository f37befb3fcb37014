#pragma once

// Small builders for scene records, shared by the scene tests.

#include <utility>

#include "zeph/scene/scene.hpp"

namespace zeph::scene::testing {

inline Bounds rect(float x, float y, float width, float height) { return Bounds{{x, y}, {width, height}}; }

// A mask that clips nothing a test paints.
inline ContentMask open_mask() { return ContentMask{rect(-100000, -100000, 200000, 200000), {}}; }

inline Quad quad(Bounds bounds, ContentMask mask = open_mask(), float corner_smoothing = 0.0f) {
  Quad record;
  record.bounds = bounds;
  record.content_mask = mask;
  record.corner_smoothing = corner_smoothing;
  return record;
}

inline Shadow shadow(Bounds bounds, float corner_smoothing = 0.0f) {
  Shadow record;
  record.bounds = bounds;
  record.content_mask = open_mask();
  record.corner_smoothing = corner_smoothing;
  return record;
}

inline Underline underline(Bounds bounds) {
  Underline record;
  record.bounds = bounds;
  record.content_mask = open_mask();
  return record;
}

inline AtlasTile tile(std::uint32_t tile_id, std::uint32_t texture_index = 0,
                      AtlasTextureKind kind = AtlasTextureKind::Monochrome) {
  AtlasTile result;
  result.texture_id = AtlasTextureId{texture_index, kind};
  result.tile_id = tile_id;
  return result;
}

inline MonochromeSprite monochrome(Bounds bounds, std::uint32_t tile_id = 0, std::uint32_t texture = 0) {
  MonochromeSprite record;
  record.bounds = bounds;
  record.content_mask = open_mask();
  record.tile = tile(tile_id, texture);
  return record;
}

inline SubpixelSprite subpixel(Bounds bounds, std::uint32_t tile_id = 0, std::uint32_t texture = 0) {
  SubpixelSprite record;
  record.bounds = bounds;
  record.content_mask = open_mask();
  record.tile = tile(tile_id, texture, AtlasTextureKind::Subpixel);
  return record;
}

inline PolychromeSprite polychrome(Bounds bounds, std::uint32_t tile_id = 0, std::uint32_t texture = 0,
                                   float corner_smoothing = 0.0f) {
  PolychromeSprite record;
  record.bounds = bounds;
  record.content_mask = open_mask();
  record.tile = tile(tile_id, texture, AtlasTextureKind::Polychrome);
  record.corner_smoothing = corner_smoothing;
  return record;
}

// A path of `triangles` triangles inside `bounds`.
inline Path path(Bounds bounds, int triangles = 1) {
  Path record(bounds.origin);
  const Point solid{0.0f, 1.0f};
  for (int i = 0; i < triangles; ++i) {
    record.push_triangle({bounds.origin, Point{bounds.origin.x + bounds.size.width, bounds.origin.y},
                          Point{bounds.origin.x, bounds.origin.y + bounds.size.height}},
                         {solid, solid, solid});
  }
  record.content_mask = open_mask();
  return record;
}

inline SurfacePrimitive surface(Bounds bounds, SurfaceSource source = nullptr) {
  SurfacePrimitive record;
  record.bounds = bounds;
  record.content_mask = open_mask();
  record.source = std::move(source);
  return record;
}

inline BackdropFilter backdrop(Bounds bounds, FilterList filters = {}) {
  BackdropFilter record;
  record.bounds = bounds;
  record.content_mask = open_mask();
  record.filters = std::move(filters);
  return record;
}

inline FilterBoundary boundary(bool begin, Bounds bounds = rect(0, 0, 800, 600), FilterList filters = {},
                               ContentMask mask = open_mask()) {
  FilterBoundary record;
  record.begin = begin;
  record.bounds = bounds;
  record.content_mask = mask;
  record.filters = std::move(filters);
  return record;
}

}  // namespace zeph::scene::testing
