#pragma once

// The sprite atlas of headless windows: the drawing code asks it for tiles
// as it would ask a GPU atlas, and gets tiles with fresh ids, one per key,
// while the pixels are dropped and no texture exists.

#include <memory>
#include <mutex>
#include <unordered_map>

#include "zeph/scene/atlas.hpp"

namespace zeph_ce_linux::linux::headless {

class HeadlessAtlas : public zeph::scene::SpriteAtlas {
 public:
  explicit HeadlessAtlas(std::uint32_t first_id = 0) : next_id_(first_id) {}

  std::expected<std::optional<zeph::scene::AtlasTile>, zeph::scene::AtlasError> get_or_insert_with(
      const zeph::scene::AtlasKey& key, zeph::scene::AtlasBuild build) override;
  std::expected<zeph::scene::GlyphAtlasEntry, zeph::scene::AtlasError> get_or_insert_glyph(
      const zeph::text_system::GlyphRasterParams& params, zeph::scene::GlyphRasterize rasterize) override;
  bool remove(const zeph::scene::AtlasKey& key) override;

 private:
  // Two numbers per tile: the texture index, then the tile id.
  zeph::scene::AtlasTile allocate(zeph::scene::AtlasTextureKind kind, zeph::scene::AtlasSize size);

  // One lock for both maps and the counter; never held while rasterizing,
  // so two threads may rasterize one key and the later insert wins.
  std::mutex mutex_;
  std::unordered_map<zeph::scene::AtlasKey, zeph::scene::AtlasTile> tiles_;
  std::unordered_map<zeph::text_system::GlyphRasterParams, zeph::scene::GlyphAtlasEntry> glyphs_;
  std::uint32_t next_id_;
};

// A new headless atlas with its counter at zero.
std::shared_ptr<zeph::scene::SpriteAtlas> create_headless_atlas();

}  // namespace zeph_ce_linux::linux::headless
