#include "zeph_gpu_renderer/renderer/atlas.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zeph/gpu/format_text.hpp"
#include "zeph/gpu/objects.hpp"
#include "zeph_gpu_renderer/renderer/atlas_allocator.hpp"

namespace zeph_gpu_renderer::renderer::atlas {

using zeph::gpu::format;
using zeph::scene::AtlasError;
using zeph::scene::AtlasErrorKind;
using zeph::scene::AtlasKey;
using zeph::scene::AtlasSize;
using zeph::scene::AtlasTextureId;
using zeph::scene::AtlasTextureKind;
using zeph::scene::AtlasTile;

namespace {

// New pages are this large unless a tile needs more.
constexpr std::int32_t PAGE_SIDE = 1024;

std::string size_text(AtlasSize size) { return format("{} x {}", size.width, size.height); }

std::uint32_t limit_of(const zeph::gpu::Device& device) {
  return std::min(device.limits().max_texture_dimension_2d, atlas_allocator::MAX_SIDE);
}

}  // namespace

struct GpuAtlas::Slot {
  std::shared_ptr<zeph::gpu::Texture> texture;
  std::shared_ptr<zeph::gpu::TextureView> view;
  atlas_allocator::AtlasAllocator allocator;
  AtlasTextureId id;
  std::uint64_t serial = 0;
  std::uint32_t live_tiles = 0;
};

GpuAtlas::GpuAtlas(std::shared_ptr<zeph::gpu::Device> device, zeph::gpu::TextureFormat color_format)
    : device_(std::move(device)), color_format_(color_format), max_dimension_(limit_of(*device_)) {}

GpuAtlas::~GpuAtlas() = default;

GpuAtlas::KindTextures& GpuAtlas::textures_of(AtlasTextureKind kind) {
  return kinds_[std::min<std::size_t>(std::size_t(kind), 2)];
}

const GpuAtlas::Slot* GpuAtlas::slot_locked(AtlasTextureId id) const {
  const auto& kind = kinds_[std::min<std::size_t>(std::size_t(id.kind), 2)];
  if (std::size_t(id.kind) > 2 || id.index >= kind.slots.size()) return nullptr;
  return kind.slots[id.index].get();
}

std::expected<std::optional<AtlasTile>, AtlasError> GpuAtlas::get_or_insert_with(const AtlasKey& key,
                                                                                 zeph::scene::AtlasBuild build) {
  std::lock_guard lock(mutex_);
  if (auto found = tiles_.find(key); found != tiles_.end()) return found->second;
  auto built = build();
  if (!built) return std::unexpected(std::move(built.error()));
  if (!*built) return std::optional<AtlasTile>();
  auto tile = insert_locked(key.texture_kind(), (*built)->size, (*built)->bytes);
  if (!tile) return std::unexpected(std::move(tile.error()));
  tiles_.emplace(key, *tile);
  return *tile;
}

std::expected<zeph::scene::GlyphAtlasEntry, AtlasError> GpuAtlas::get_or_insert_glyph(
    const zeph::text_system::GlyphRasterParams& params, zeph::scene::GlyphRasterize rasterize) {
  std::lock_guard lock(mutex_);
  if (auto found = glyphs_.find(params); found != glyphs_.end()) return found->second;
  auto glyph = rasterize();
  if (!glyph) return std::unexpected(std::move(glyph.error()));
  zeph::scene::GlyphAtlasEntry entry{.tile = std::nullopt,
                                     .offset = glyph->offset,
                                     .size = glyph->size,
                                     .kind = glyph->kind,
                                     .is_color = glyph->is_color};
  // A glyph without area (a space) has no pixels; its entry is kept all the
  // same, so it is rasterized once. Negative sizes are refused below.
  const bool empty = glyph->size.width >= 0 && glyph->size.height >= 0 &&
                     (glyph->size.width == 0 || glyph->size.height == 0);
  if (!empty) {
    auto key = AtlasKey::glyph(params);
    auto tile = insert_locked(key.texture_kind(), glyph->size, glyph->pixels);
    if (!tile) return std::unexpected(std::move(tile.error()));
    entry.tile = *tile;
    tiles_.insert_or_assign(std::move(key), *tile);
  }
  glyphs_.emplace(params, entry);
  return entry;
}

std::expected<AtlasTile, AtlasError> GpuAtlas::insert_locked(AtlasTextureKind kind, AtlasSize size,
                                                             const std::vector<std::uint8_t>& bytes) {
  const auto kind_name = zeph::scene::to_string(kind);
  if (size.width <= 0 || size.height <= 0)
    return std::unexpected(AtlasError{AtlasErrorKind::InvalidDimensions,
                                      format("{} atlas upload requires positive dimensions, got {}", kind_name,
                                             size_text(size))});
  const auto pixel_bytes = zeph::scene::bytes_per_pixel(kind);
  const auto expected = std::uint64_t(size.width) * std::uint64_t(size.height) * pixel_bytes;
  if (bytes.size() != expected)
    return std::unexpected(AtlasError{AtlasErrorKind::ByteCountMismatch,
                                      format("{} atlas upload for {} requires {} bytes, got {}", kind_name,
                                             size_text(size), expected, bytes.size())});
  auto tile = allocate_locked(kind, size);
  if (!tile) return tile;

  PendingUpload upload{tile->texture_id, tile->bounds, std::vector<std::byte>(bytes.size())};
  std::memcpy(upload.bytes.data(), bytes.data(), bytes.size());
  // Four-byte pixels arrive in blue, green, red, alpha order: an RGBA page
  // gets its red and blue bytes swapped on the way in.
  const auto* slot = slot_locked(tile->texture_id);
  if (pixel_bytes == 4 && slot->texture->format() == zeph::gpu::TextureFormat::Rgba8Unorm) {
    for (std::size_t i = 0; i + 3 < upload.bytes.size(); i += 4) std::swap(upload.bytes[i], upload.bytes[i + 2]);
  }
  uploads_.push_back(std::move(upload));
  return tile;
}

std::expected<AtlasTile, AtlasError> GpuAtlas::allocate_locked(AtlasTextureKind kind, AtlasSize size) {
  const auto width = std::uint32_t(size.width);
  const auto height = std::uint32_t(size.height);
  if (width > max_dimension_ || height > max_dimension_)
    return std::unexpected(AtlasError{AtlasErrorKind::ExceedsTextureLimit,
                                      format("atlas tile {} exceeds the device texture limit {}", size_text(size),
                                             max_dimension_)});
  auto make_tile = [&](Slot& slot, const atlas_allocator::Allocation& allocation) {
    ++slot.live_tiles;
    return AtlasTile{slot.id, allocation.id, 0, {{allocation.x, allocation.y}, size}};
  };

  auto& textures = textures_of(kind);
  // The newest page first: older pages are the fuller ones.
  std::vector<Slot*> live;
  for (auto& slot : textures.slots)
    if (slot) live.push_back(slot.get());
  std::ranges::sort(live, std::ranges::greater{}, &Slot::serial);
  for (auto* slot : live) {
    if (auto allocation = slot->allocator.allocate(width, height)) return make_tile(*slot, *allocation);
  }

  // No page has room: a new one, committed only once the tile is in it, so
  // a failed request leaves the atlas as it was.
  const auto page_width = std::min(std::max<std::uint32_t>(width, PAGE_SIDE), max_dimension_);
  const auto page_height = std::min(std::max<std::uint32_t>(height, PAGE_SIDE), max_dimension_);
  auto slot = std::make_unique<Slot>(Slot{nullptr, nullptr, atlas_allocator::AtlasAllocator(page_width, page_height),
                                          AtlasTextureId{}, 0, 0});
  auto allocation = slot->allocator.allocate(width, height);
  if (!allocation) return std::unexpected(AtlasError{AtlasErrorKind::AllocationFailed, "failed to allocate"});
  const auto format = kind == AtlasTextureKind::Monochrome ? zeph::gpu::TextureFormat::R8Unorm : color_format_;
  // Copy source as well, so that tests and captures can read a page back.
  slot->texture = device_->create_texture({"atlas",
                                           {page_width, page_height},
                                           format,
                                           1,
                                           zeph::gpu::TextureUsage::CopyDst | zeph::gpu::TextureUsage::TextureBinding |
                                               zeph::gpu::TextureUsage::CopySrc});
  slot->view = zeph::gpu::create_view(slot->texture, "atlas");
  slot->serial = next_serial_++;
  std::uint32_t index = 0;
  if (!textures.free_slots.empty()) {
    index = textures.free_slots.back();
    textures.free_slots.pop_back();
  } else {
    index = std::uint32_t(textures.slots.size());
    textures.slots.emplace_back();
  }
  slot->id = AtlasTextureId{index, kind};
  textures.slots[index] = std::move(slot);
  return make_tile(*textures.slots[index], *allocation);
}

bool GpuAtlas::remove(const AtlasKey& key) {
  std::lock_guard lock(mutex_);
  bool removed = false;
  if (auto found = tiles_.find(key); found != tiles_.end()) {
    release_tile_locked(found->second);
    tiles_.erase(found);
    removed = true;
  }
  // A glyph's entry goes with its tile, so the glyph is rasterized again on
  // its next use instead of naming a released tile.
  if (const auto* glyph = std::get_if<zeph::scene::GlyphAtlasKey>(&key.value()))
    removed = glyphs_.erase(glyph->params) > 0 || removed;
  return removed;
}

void GpuAtlas::release_tile_locked(const AtlasTile& tile) {
  auto& textures = textures_of(tile.texture_id.kind);
  if (tile.texture_id.index >= textures.slots.size()) return;
  auto& slot = textures.slots[tile.texture_id.index];
  if (!slot || !slot->allocator.deallocate(tile.tile_id)) return;
  if (--slot->live_tiles > 0) return;
  std::erase_if(uploads_, [&](const PendingUpload& upload) { return upload.texture_id == tile.texture_id; });
  textures.free_slots.push_back(tile.texture_id.index);
  slot.reset();
}

void GpuAtlas::flush_uploads() {
  std::lock_guard lock(mutex_);
  auto& queue = device_->queue();
  for (const auto& upload : uploads_) {
    const auto* slot = slot_locked(upload.texture_id);
    if (!slot) continue;
    const auto pixel_bytes = std::uint32_t(zeph::scene::bytes_per_pixel(upload.texture_id.kind));
    queue.write_texture({slot->texture,
                         std::uint32_t(upload.bounds.origin.x),
                         std::uint32_t(upload.bounds.origin.y),
                         {std::uint32_t(upload.bounds.size.width), std::uint32_t(upload.bounds.size.height)},
                         std::uint32_t(upload.bounds.size.width) * pixel_bytes},
                        upload.bytes);
  }
  uploads_.clear();
}

void GpuAtlas::clear_locked() {
  for (auto& kind : kinds_) {
    kind.slots.clear();
    kind.free_slots.clear();
  }
  tiles_.clear();
  glyphs_.clear();
  uploads_.clear();
}

void GpuAtlas::clear() {
  std::lock_guard lock(mutex_);
  clear_locked();
}

void GpuAtlas::reset(std::shared_ptr<zeph::gpu::Device> device, zeph::gpu::TextureFormat color_format) {
  std::lock_guard lock(mutex_);
  clear_locked();
  device_ = std::move(device);
  color_format_ = color_format;
  max_dimension_ = limit_of(*device_);
}

std::optional<AtlasTextureInfo> GpuAtlas::texture(AtlasTextureId id) const {
  std::lock_guard lock(mutex_);
  const auto* slot = slot_locked(id);
  if (!slot) return std::nullopt;
  return AtlasTextureInfo{slot->texture, slot->view, slot->serial, slot->live_tiles};
}

std::size_t GpuAtlas::pending_upload_count() const {
  std::lock_guard lock(mutex_);
  return uploads_.size();
}

std::uint32_t GpuAtlas::max_texture_dimension() const {
  std::lock_guard lock(mutex_);
  return max_dimension_;
}

}  // namespace zeph_gpu_renderer::renderer::atlas
