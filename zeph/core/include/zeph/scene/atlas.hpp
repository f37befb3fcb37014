#pragma once

// The sprite atlas as painters see it: keys naming what a tile stands for,
// the tile records that sprites carry into the GPU, and the interface that
// the GPU atlas and the headless atlas both implement.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zeph/function_ref.hpp"
#include "zeph/text_system/glyph.hpp"

namespace zeph::scene {

// Stored as a u32 in `AtlasTextureId::kind`; shaders read the numbers.
enum class AtlasTextureKind : std::uint32_t {
  // One byte per pixel, coverage only.
  Monochrome = 0,
  // Four bytes per pixel, colour.
  Polychrome = 1,
  // Four bytes per pixel, per-channel coverage.
  Subpixel = 2,
};

std::string_view to_string(AtlasTextureKind kind);
std::size_t bytes_per_pixel(AtlasTextureKind kind);
// The texture kind a glyph of this raster kind is stored in.
AtlasTextureKind atlas_texture_kind(text_system::GlyphRasterKind kind);

struct AtlasTextureId {
  // Index within the textures of its kind.
  std::uint32_t index = 0;
  AtlasTextureKind kind = AtlasTextureKind::Monochrome;
  friend bool operator==(AtlasTextureId, AtlasTextureId) = default;
};
static_assert(sizeof(AtlasTextureId) == 8);

// A point or size in texels of an atlas texture.
struct AtlasPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(AtlasPoint, AtlasPoint) = default;
};
struct AtlasSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(AtlasSize, AtlasSize) = default;
};

struct AtlasBounds {
  AtlasPoint origin;
  AtlasSize size;
  friend bool operator==(AtlasBounds, AtlasBounds) = default;
};
static_assert(sizeof(AtlasBounds) == 16);

// Uploaded inside sprite records as it stands.
struct AtlasTile {
  AtlasTextureId texture_id;
  // The allocator's id of the allocation, unique within its texture.
  std::uint32_t tile_id = 0;
  std::uint32_t padding = 0;
  AtlasBounds bounds;
  friend bool operator==(const AtlasTile&, const AtlasTile&) = default;
};
static_assert(sizeof(AtlasTile) == 32);

// How a glyph tile is rendered; it decides the texture kind.
enum class GlyphRenderMode : std::uint8_t { Grayscale, Subpixel, Color };

struct GlyphAtlasKey {
  text_system::GlyphRasterParams params;
  GlyphRenderMode mode = GlyphRenderMode::Grayscale;
  friend bool operator==(const GlyphAtlasKey&, const GlyphAtlasKey&) = default;
};

// An SVG rendered at one size. Paths compare by their text, not by the
// shared string's address.
struct SvgAtlasKey {
  std::shared_ptr<const std::string> path;
  AtlasSize size;
  friend bool operator==(const SvgAtlasKey& a, const SvgAtlasKey& b);
};

struct ImageAtlasKey {
  std::uint64_t image_id = 0;
  std::uint32_t frame_index = 0;
  // How many times the frame was halved for this tile.
  std::uint8_t level = 0;
  friend bool operator==(const ImageAtlasKey&, const ImageAtlasKey&) = default;
};

// What a tile stands for. Compared and hashed by value.
class AtlasKey {
 public:
  using Variant = std::variant<GlyphAtlasKey, SvgAtlasKey, ImageAtlasKey>;

  // A glyph keyed in the mode that its paint key's raster kind asks for.
  static AtlasKey glyph(const text_system::GlyphRasterParams& params);
  static AtlasKey glyph(const text_system::GlyphRasterParams& params, GlyphRenderMode mode);
  static AtlasKey svg(std::shared_ptr<const std::string> path, AtlasSize size);
  static AtlasKey image(std::uint64_t image_id, std::uint32_t frame_index, std::uint8_t level = 0);

  AtlasTextureKind texture_kind() const;
  std::size_t bytes_per_pixel() const { return scene::bytes_per_pixel(texture_kind()); }
  const Variant& value() const { return value_; }

  friend bool operator==(const AtlasKey&, const AtlasKey&) = default;

 private:
  explicit AtlasKey(Variant value) : value_(std::move(value)) {}
  Variant value_;
};

std::size_t hash_value(const AtlasKey& key);

enum class AtlasErrorKind {
  // The caller's rasterizer failed; its detail is passed through.
  BuildFailed,
  // A width or height of 0 or less.
  InvalidDimensions,
  // The pixel bytes do not match width times height times bytes per pixel.
  ByteCountMismatch,
  // A side beyond the device's largest texture.
  ExceedsTextureLimit,
  // The texture's allocator found no room even in a fresh texture.
  AllocationFailed,
};

struct AtlasError {
  AtlasErrorKind kind = AtlasErrorKind::BuildFailed;
  std::string detail;
};

// The pixels a caller's rasterizer hands over: rows tightly packed, top row
// first, width times the key's bytes per pixel each.
struct AtlasPixels {
  AtlasSize size;
  std::vector<std::uint8_t> bytes;
};

// A rasterized glyph as the text system returns it.
struct RasterizedGlyph {
  std::vector<std::uint8_t> pixels;
  // Device pixels from the glyph origin to the picture's top-left corner.
  AtlasPoint offset;
  AtlasSize size;
  text_system::GlyphRasterKind kind = text_system::GlyphRasterKind::Monochrome;
  bool is_color = false;
};

// What the atlas remembers of a glyph. A glyph without pixels has no tile,
// but its entry is kept so that it is rasterized only once.
struct GlyphAtlasEntry {
  std::optional<AtlasTile> tile;
  AtlasPoint offset;
  AtlasSize size;
  text_system::GlyphRasterKind kind = text_system::GlyphRasterKind::Monochrome;
  bool is_color = false;
  friend bool operator==(const GlyphAtlasEntry&, const GlyphAtlasEntry&) = default;
};

// Returns nothing when the key has no pixels (a blank glyph, say).
using AtlasBuild = FunctionRef<std::expected<std::optional<AtlasPixels>, AtlasError>()>;
using GlyphRasterize = FunctionRef<std::expected<RasterizedGlyph, AtlasError>()>;

// Shared by a window's renderer and its painters, from any thread.
class SpriteAtlas {
 public:
  virtual ~SpriteAtlas() = default;

  // The tile of `key`, rasterizing it with `build` on a miss. Nothing when
  // `build` gave nothing (and nothing is stored, so the next request asks
  // again); `build`'s error is passed through.
  virtual std::expected<std::optional<AtlasTile>, AtlasError> get_or_insert_with(const AtlasKey& key,
                                                                                 AtlasBuild build) = 0;
  // The entry of a glyph, rasterizing it with `rasterize` on a miss.
  virtual std::expected<GlyphAtlasEntry, AtlasError> get_or_insert_glyph(const text_system::GlyphRasterParams& params,
                                                                         GlyphRasterize rasterize) = 0;
  // Forgets the tile of `key` and releases its area; whether it was there.
  virtual bool remove(const AtlasKey& key) = 0;
};

}  // namespace zeph::scene

template <>
struct std::hash<zeph::scene::AtlasKey> {
  std::size_t operator()(const zeph::scene::AtlasKey& key) const { return zeph::scene::hash_value(key); }
};
