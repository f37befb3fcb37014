#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "zeph/gpu/types.hpp"
#include "zeph/scene/atlas.hpp"

namespace zeph::gpu {
class Device;
class Texture;
class TextureView;
}  // namespace zeph::gpu

// The GPU sprite atlas: every rasterized glyph, icon and image of a window as
// a tile of a GPU texture. Painters ask for a key; a miss rasterizes through
// the caller's callback, allocates a tile and queues its pixels; the frame
// encoder flushes the queued uploads before it draws and binds the textures
// by their `AtlasTextureId`.
namespace zeph_gpu_renderer::renderer::atlas {

// What the frame encoder and the tests see of one live atlas texture.
struct AtlasTextureInfo {
  std::shared_ptr<zeph::gpu::Texture> texture;
  std::shared_ptr<zeph::gpu::TextureView> view;
  // The next value of the atlas's one counter when the texture was made; never reused.
  std::uint64_t serial = 0;
  std::uint32_t live_tiles = 0;
};

class GpuAtlas final : public zeph::scene::SpriteAtlas {
 public:
  // An empty atlas on `device` (and its queue). Four-byte kinds use
  // `color_format` (`Rgba8Unorm` or `Bgra8Unorm`); monochrome tiles R8.
  GpuAtlas(std::shared_ptr<zeph::gpu::Device> device, zeph::gpu::TextureFormat color_format);
  ~GpuAtlas() override;
  GpuAtlas(const GpuAtlas&) = delete;
  GpuAtlas& operator=(const GpuAtlas&) = delete;

  // Every operation holds the atlas mutex for its whole run, the callback
  // included, so a key is rasterized once even when painters race for it.
  std::expected<std::optional<zeph::scene::AtlasTile>, zeph::scene::AtlasError> get_or_insert_with(
      const zeph::scene::AtlasKey& key, zeph::scene::AtlasBuild build) override;
  std::expected<zeph::scene::GlyphAtlasEntry, zeph::scene::AtlasError> get_or_insert_glyph(
      const zeph::text_system::GlyphRasterParams& params, zeph::scene::GlyphRasterize rasterize) override;
  bool remove(const zeph::scene::AtlasKey& key) override;

  // Writes every queued upload into its texture through the queue; uploads
  // whose texture was released are dropped. On the device's thread.
  void flush_uploads();
  // Releases every texture and forgets every tile, glyph and queued upload.
  void clear();
  // As clear, then works on `device` from now on.
  void reset(std::shared_ptr<zeph::gpu::Device> device, zeph::gpu::TextureFormat color_format);

  // The live texture of `id`, or nothing when it was released or never made.
  std::optional<AtlasTextureInfo> texture(zeph::scene::AtlasTextureId id) const;
  std::size_t pending_upload_count() const;
  // The side no tile may exceed: the device's largest 2D texture, within the
  // allocator's 16-bit coordinates.
  std::uint32_t max_texture_dimension() const;

 private:
  struct Slot;
  struct KindTextures {
    // Empty entries are slots whose texture was released.
    std::vector<std::unique_ptr<Slot>> slots;
    // Released slot indices; the last freed is reused first.
    std::vector<std::uint32_t> free_slots;
  };
  struct PendingUpload {
    zeph::scene::AtlasTextureId texture_id;
    zeph::scene::AtlasBounds bounds;
    std::vector<std::byte> bytes;
  };

  std::expected<zeph::scene::AtlasTile, zeph::scene::AtlasError> insert_locked(
      zeph::scene::AtlasTextureKind kind, zeph::scene::AtlasSize size, const std::vector<std::uint8_t>& bytes);
  std::expected<zeph::scene::AtlasTile, zeph::scene::AtlasError> allocate_locked(zeph::scene::AtlasTextureKind kind,
                                                                                 zeph::scene::AtlasSize size);
  void release_tile_locked(const zeph::scene::AtlasTile& tile);
  void clear_locked();
  KindTextures& textures_of(zeph::scene::AtlasTextureKind kind);
  const Slot* slot_locked(zeph::scene::AtlasTextureId id) const;

  mutable std::mutex mutex_;
  std::shared_ptr<zeph::gpu::Device> device_;
  zeph::gpu::TextureFormat color_format_;
  std::uint32_t max_dimension_ = 0;
  KindTextures kinds_[3];
  std::unordered_map<zeph::scene::AtlasKey, zeph::scene::AtlasTile> tiles_;
  std::unordered_map<zeph::text_system::GlyphRasterParams, zeph::scene::GlyphAtlasEntry> glyphs_;
  std::vector<PendingUpload> uploads_;
  std::uint64_t next_serial_ = 0;
};

}  // namespace zeph_gpu_renderer::renderer::atlas
