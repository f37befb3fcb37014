#pragma once

// What an engine text system holds, and the locks that guard each part.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "collection.hpp"
#include "engine/shaping.hpp"
#include "fifo_cache.hpp"
#include "store.hpp"
#include "zeph/text/engine_text_system.hpp"

namespace zeph::text {

namespace document {
struct ParagraphResult;
}

struct PaintKeyCacheKey {
  std::uint32_t color[4];
  std::uint8_t raster_kind;
  std::uint8_t color_glyph;
  friend bool operator==(const PaintKeyCacheKey&, const PaintKeyCacheKey&) = default;
};
struct PaintKeyCacheHash {
  std::size_t operator()(const PaintKeyCacheKey& key) const {
    std::size_t seed = (std::size_t{key.raster_kind} << 8) | key.color_glyph;
    for (std::uint32_t c : key.color) seed = seed * 0x100000001b3ULL ^ c;
    return std::hash<std::size_t>{}(seed);
  }
};

struct ColorGlyphKey {
  std::uint64_t font;
  std::uint32_t glyph;
  friend bool operator==(const ColorGlyphKey&, const ColorGlyphKey&) = default;
};
struct ColorGlyphHash {
  std::size_t operator()(const ColorGlyphKey& key) const {
    return std::hash<std::uint64_t>{}(key.font * 0x9e3779b97f4a7c15ULL ^ key.glyph);
  }
};

struct EngineTextSystem::State {
  explicit State(bool include_system_fonts) : collection(include_system_fonts) {}

  std::string default_family;
  std::vector<std::string> fallback_families;
  std::vector<ColorFormat> color_formats;

  std::mutex collection_mutex;
  FontCollection collection;

  FontStore store;

  std::mutex rasterizer_mutex;
  std::unique_ptr<GlyphRasterizer> rasterizer;

  std::mutex color_glyph_mutex;
  std::unordered_map<ColorGlyphKey, bool, ColorGlyphHash> color_glyphs;
  std::mutex paint_key_mutex;
  FifoCache<PaintKeyCacheKey, text_system::GlyphPaintKey, PaintKeyCacheHash> paint_keys{256};

  std::mutex shaping_cache_mutex;
  FifoCache<engine::ShapingKey, engine::ShapedText, engine::ShapingKeyHash> shaping_cache{512};
  std::mutex paragraph_cache_mutex;
  // Keyed by the paragraph's whole request, floats by their bits.
  FifoCache<std::string, std::shared_ptr<const document::ParagraphResult>> paragraph_cache{512};

  std::atomic<std::uint64_t> generation{0};
  // How often text was shaped and broken into lines (cache misses).
  std::atomic<std::uint64_t> shapings{0};
  std::atomic<std::uint64_t> line_breaks{0};

  // The family list of a request: the family, its fallbacks, then the
  // system's, with ".SystemUIFont" standing for the default family.
  std::vector<std::string> family_stack(const text_system::FontDescriptor& font) const;
  BlobHandle blob_for(const FaceInstance& face);
};

namespace engine {
struct StateAccess {
  static EngineTextSystem::State& of(EngineTextSystem& text) { return *text.state_; }
};
}  // namespace engine

}  // namespace zeph::text
