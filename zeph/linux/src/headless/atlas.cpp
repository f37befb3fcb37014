#include "zeph_ce_linux/linux/headless/atlas.hpp"

namespace zeph_ce_linux::linux::headless {

using zeph::scene::AtlasKey;
using zeph::scene::AtlasTextureKind;
using zeph::scene::AtlasTile;

AtlasTile HeadlessAtlas::allocate(AtlasTextureKind kind, zeph::scene::AtlasSize size) {
  AtlasTile tile;
  tile.texture_id = {next_id_ + 1, kind};
  tile.tile_id = next_id_ + 2;
  tile.padding = 0;
  tile.bounds = {{0, 0}, size};
  next_id_ += 2;
  return tile;
}

std::expected<std::optional<AtlasTile>, zeph::scene::AtlasError> HeadlessAtlas::get_or_insert_with(
    const AtlasKey& key, zeph::scene::AtlasBuild build) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = tiles_.find(key); found != tiles_.end()) return found->second;
  }
  auto built = build();
  if (!built) return std::unexpected(std::move(built.error()));
  if (!*built) return std::optional<AtlasTile>();
  const auto size = (*built)->size;
  built->reset();  // the pixels go here: nothing is uploaded
  std::lock_guard lock(mutex_);
  AtlasTile tile = allocate(key.texture_kind(), size);
  tiles_.insert_or_assign(key, tile);
  return tile;
}

std::expected<zeph::scene::GlyphAtlasEntry, zeph::scene::AtlasError> HeadlessAtlas::get_or_insert_glyph(
    const zeph::text_system::GlyphRasterParams& params, zeph::scene::GlyphRasterize rasterize) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = glyphs_.find(params); found != glyphs_.end()) return found->second;
  }
  auto glyph = rasterize();
  if (!glyph) return std::unexpected(std::move(glyph.error()));
  zeph::scene::GlyphAtlasEntry entry{.tile = std::nullopt,
                                     .offset = glyph->offset,
                                     .size = glyph->size,
                                     .kind = glyph->kind,
                                     .is_color = glyph->is_color};
  glyph->pixels.clear();
  std::lock_guard lock(mutex_);
  if (entry.size.width != 0 || entry.size.height != 0) {
    entry.tile = allocate(zeph::scene::atlas_texture_kind(glyph->kind), entry.size);
    tiles_.insert_or_assign(AtlasKey::glyph(params), *entry.tile);
  }
  glyphs_.insert_or_assign(params, entry);
  return entry;
}

bool HeadlessAtlas::remove(const AtlasKey& key) {
  std::lock_guard lock(mutex_);
  bool removed = tiles_.erase(key) > 0;
  if (const auto* glyph = std::get_if<zeph::scene::GlyphAtlasKey>(&key.value())) {
    removed = glyphs_.erase(glyph->params) > 0 || removed;
  }
  return removed;
}

std::shared_ptr<zeph::scene::SpriteAtlas> create_headless_atlas() { return std::make_shared<HeadlessAtlas>(0); }

}  // namespace zeph_ce_linux::linux::headless
