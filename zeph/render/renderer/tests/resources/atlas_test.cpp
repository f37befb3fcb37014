#include <atomic>
#include <cstring>
#include <thread>

#include "gpu_test_support.hpp"
#include "zeph/gpu/objects.hpp"
#include "zeph_gpu_renderer/renderer/atlas.hpp"

namespace zeph_gpu_renderer::renderer::atlas {
namespace {

using zeph::gpu::TextureFormat;
using zeph::scene::AtlasError;
using zeph::scene::AtlasErrorKind;
using zeph::scene::AtlasKey;
using zeph::scene::AtlasPixels;
using zeph::scene::AtlasSize;
using zeph::scene::AtlasTextureId;
using zeph::scene::AtlasTextureKind;
using zeph::scene::AtlasTile;

using BuildResult = std::expected<std::optional<AtlasPixels>, AtlasError>;

AtlasPixels made_pixels(std::int32_t width, std::int32_t height, std::size_t bytes, std::uint8_t start = 1) {
  AtlasPixels result{{width, height}, std::vector<std::uint8_t>(bytes)};
  for (std::size_t i = 0; i < bytes; ++i) result.bytes[i] = std::uint8_t(start + i);
  return result;
}

AtlasKey image(std::uint64_t id) { return AtlasKey::image(id, 0); }
AtlasKey svg(const char* path, AtlasSize size = {8, 8}) {
  return AtlasKey::svg(std::make_shared<const std::string>(path), size);
}

zeph::text_system::GlyphRasterParams glyph_params(std::uint32_t glyph) {
  zeph::text_system::GlyphRasterParams params;
  params.font = {0x8000000000000001ULL};
  params.glyph = {glyph};
  params.font_size = 14.0f;
  return params;
}

class AtlasTest : public zeph::gpu::test::DeviceTest {
 protected:
  // A device whose largest texture side is `limit`, through the backend's capability override.
  std::shared_ptr<zeph::gpu::Device> device_with_limit(std::uint32_t limit) {
    auto limits = adapter->limits();
    limits.max_texture_dimension_2d = limit;
    auto created = zeph::gpu::gles::create_instance({{.limits = limits}});
    EXPECT_TRUE(created);
    lowered_instance = *created;
    auto lowered_adapter = lowered_instance->enumerate_adapters().front();
    auto made = lowered_adapter->request_device({"lowered", lowered_adapter->features(), lowered_adapter->limits()});
    EXPECT_TRUE(made);
    return *made;
  }

  // The bytes of a live texture, read back after flushing the uploads.
  std::vector<std::byte> flushed_texture(GpuAtlas& atlas, AtlasTextureId id) {
    atlas.flush_uploads();
    device->queue().submit({});
    auto info = atlas.texture(id);
    EXPECT_TRUE(info);
    return device->read_texture(info->texture);
  }

  std::shared_ptr<zeph::gpu::Instance> lowered_instance;
};

TEST_F(AtlasTest, SameKeyBuildsOnceAndReturnsTheSameTile) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  int builds = 0;
  auto build = [&]() -> BuildResult {
    ++builds;
    return made_pixels(3, 2, 6);
  };
  auto first = atlas.get_or_insert_with(svg("icons/close.svg"), build);
  auto second = atlas.get_or_insert_with(svg("icons/close.svg"), build);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ((*first)->texture_id, (AtlasTextureId{0, AtlasTextureKind::Monochrome}));
  EXPECT_EQ((*first)->bounds.size, (AtlasSize{3, 2}));
  // Another rendered size of the same file is another tile.
  auto larger = atlas.get_or_insert_with(svg("icons/close.svg", {16, 16}), build);
  EXPECT_EQ(builds, 2);
  EXPECT_NE((*larger)->tile_id, (*first)->tile_id);
}

TEST_F(AtlasTest, NothingBuiltIsNotStoredAndAskedForAgain) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  int builds = 0;
  auto nothing = [&]() -> BuildResult {
    ++builds;
    return std::nullopt;
  };
  EXPECT_EQ(atlas.get_or_insert_with(image(7), nothing).value(), std::nullopt);
  EXPECT_EQ(atlas.get_or_insert_with(image(7), nothing).value(), std::nullopt);
  EXPECT_EQ(builds, 2);
  EXPECT_FALSE(atlas.texture({0, AtlasTextureKind::Polychrome}));
  // A build error passes through unchanged, and is not remembered either.
  auto failing = [&]() -> BuildResult {
    ++builds;
    return std::unexpected(AtlasError{AtlasErrorKind::BuildFailed, "decoder gave up"});
  };
  auto failed = atlas.get_or_insert_with(image(7), failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail, "decoder gave up");
  EXPECT_EQ(atlas.get_or_insert_with(image(7), []() -> BuildResult { return made_pixels(1, 1, 4); })->value().bounds.size,
            (AtlasSize{1, 1}));
}

TEST_F(AtlasTest, LargeTilesMakeLargerPages) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  ASSERT_GE(atlas.max_texture_dimension(), 2048u);
  auto tile = atlas.get_or_insert_with(svg("wide"), []() -> BuildResult { return made_pixels(2048, 16, 2048 * 16); });
  ASSERT_TRUE(tile && *tile);
  auto page = atlas.texture((*tile)->texture_id);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->texture->width(), 2048u);
  EXPECT_EQ(page->texture->height(), 1024u);
  EXPECT_EQ(page->texture->format(), TextureFormat::R8Unorm);
  EXPECT_EQ(page->texture->label(), "atlas");
  // A small tile goes to a 1024 × 1024 page of its own kind.
  auto small = atlas.get_or_insert_with(image(1), []() -> BuildResult { return made_pixels(2, 2, 16); });
  auto small_page = atlas.texture((*small)->texture_id);
  EXPECT_EQ(small_page->texture->width(), 1024u);
  EXPECT_EQ(small_page->texture->format(), TextureFormat::Bgra8Unorm);
}

// Every refused request, with its text; none of them changes the atlas.
TEST_F(AtlasTest, RefusedRequestsLeaveTheAtlasUnchanged) {
  auto lowered = device_with_limit(2048);
  GpuAtlas atlas(lowered, TextureFormat::Bgra8Unorm);
  ASSERT_EQ(atlas.max_texture_dimension(), 2048u);
  struct Case {
    const char* name;
    AtlasKey key;
    AtlasPixels pixels;
    AtlasErrorKind kind;
    const char* detail;
  };
  const Case cases[] = {
      {"one texel beyond the limit", svg("tall"), made_pixels(1, 2049, 2049), AtlasErrorKind::ExceedsTextureLimit,
       "atlas tile 1 x 2049 exceeds the device texture limit 2048"},
      {"one byte short", image(10), made_pixels(10, 10, 399), AtlasErrorKind::ByteCountMismatch,
       "Polychrome atlas upload for 10 x 10 requires 400 bytes, got 399"},
      {"one byte too many", svg("mask"), made_pixels(2, 2, 5), AtlasErrorKind::ByteCountMismatch,
       "Monochrome atlas upload for 2 x 2 requires 4 bytes, got 5"},
      {"zero width", image(11), made_pixels(0, 4, 0), AtlasErrorKind::InvalidDimensions,
       "Polychrome atlas upload requires positive dimensions, got 0 x 4"},
      {"negative height", svg("flipped"), made_pixels(4, -1, 0), AtlasErrorKind::InvalidDimensions,
       "Monochrome atlas upload requires positive dimensions, got 4 x -1"},
  };
  for (const auto& test : cases) {
    int builds = 0;
    auto result = atlas.get_or_insert_with(test.key, [&]() -> BuildResult {
      ++builds;
      return test.pixels;
    });
    ASSERT_FALSE(result) << test.name;
    EXPECT_EQ(result.error().kind, test.kind) << test.name;
    EXPECT_EQ(result.error().detail, test.detail) << test.name;
    EXPECT_EQ(atlas.pending_upload_count(), 0u) << test.name;
    for (auto kind : {AtlasTextureKind::Monochrome, AtlasTextureKind::Polychrome})
      EXPECT_FALSE(atlas.texture({0, kind})) << test.name;
    // Nothing was remembered: the next request builds again.
    (void)atlas.get_or_insert_with(test.key, [&]() -> BuildResult {
      ++builds;
      return std::nullopt;
    });
    EXPECT_EQ(builds, 2) << test.name;
  }
  // Exactly the limit is accepted, on a page of the limit's side.
  auto at_limit = atlas.get_or_insert_with(svg("at limit"), []() -> BuildResult { return made_pixels(1, 2048, 2048); });
  ASSERT_TRUE(at_limit && *at_limit);
  EXPECT_EQ(atlas.texture((*at_limit)->texture_id)->texture->height(), 2048u);
  EXPECT_EQ(atlas.texture((*at_limit)->texture_id)->texture->width(), 1024u);
}

TEST_F(AtlasTest, RemovingTheLastTileReleasesThePageAndItsUpload) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  auto tile = atlas.get_or_insert_with(image(1), []() -> BuildResult { return made_pixels(4, 4, 64); })->value();
  auto first = atlas.texture(tile.texture_id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->live_tiles, 1u);
  EXPECT_EQ(atlas.pending_upload_count(), 1u);

  EXPECT_TRUE(atlas.remove(image(1)));
  EXPECT_FALSE(atlas.remove(image(1)));
  EXPECT_FALSE(atlas.texture(tile.texture_id));
  EXPECT_EQ(atlas.pending_upload_count(), 0u);

  auto next = atlas.get_or_insert_with(image(2), []() -> BuildResult { return made_pixels(4, 4, 64); })->value();
  EXPECT_EQ(next.texture_id, tile.texture_id);
  EXPECT_GT(atlas.texture(next.texture_id)->serial, first->serial);
}

TEST_F(AtlasTest, RemovingOneOfTwoTilesKeepsThePage) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  auto a = atlas.get_or_insert_with(svg("a"), []() -> BuildResult { return made_pixels(4, 4, 16); })->value();
  auto b = atlas.get_or_insert_with(svg("b"), []() -> BuildResult { return made_pixels(4, 4, 16); })->value();
  EXPECT_EQ(a.texture_id, b.texture_id);
  EXPECT_TRUE(atlas.remove(svg("a")));
  auto page = atlas.texture(b.texture_id);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->live_tiles, 1u);
  // b's upload stays queued and arrives.
  auto texels = flushed_texture(atlas, b.texture_id);
  EXPECT_EQ(std::uint8_t(texels[std::size_t(b.bounds.origin.y) * 1024 + std::size_t(b.bounds.origin.x)]), 1);
}

TEST_F(AtlasTest, FourBytePixelsReachTheTextureInBlueGreenRedAlphaOrder) {
  const std::pair<TextureFormat, std::array<int, 4>> cases[] = {{TextureFormat::Rgba8Unorm, {30, 20, 10, 40}},
                                                                {TextureFormat::Bgra8Unorm, {10, 20, 30, 40}}};
  for (const auto& [format, expected] : cases) {
    GpuAtlas atlas(device, format);
    auto tile = atlas.get_or_insert_with(image(1), []() -> BuildResult {
                       return AtlasPixels{{1, 1}, {10, 20, 30, 40}};
                     })->value();
    auto texels = flushed_texture(atlas, tile.texture_id);
    auto at = (std::size_t(tile.bounds.origin.y) * 1024 + std::size_t(tile.bounds.origin.x)) * 4;
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(int(std::uint8_t(texels[at + i])), expected[i]) << zeph::gpu::format_name(format) << " byte " << i;
  }
}

TEST_F(AtlasTest, GlyphsAreRasterizedOnceEvenWithoutPixels) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  int rasterized = 0;
  auto blank = [&]() -> std::expected<zeph::scene::RasterizedGlyph, AtlasError> {
    ++rasterized;
    return zeph::scene::RasterizedGlyph{{}, {0, 0}, {0, 0}};
  };
  auto space = atlas.get_or_insert_glyph(glyph_params(3), blank);
  ASSERT_TRUE(space);
  EXPECT_FALSE(space->tile);
  (void)atlas.get_or_insert_glyph(glyph_params(3), blank);
  EXPECT_EQ(rasterized, 1);

  auto letter = [&]() -> std::expected<zeph::scene::RasterizedGlyph, AtlasError> {
    ++rasterized;
    return zeph::scene::RasterizedGlyph{std::vector<std::uint8_t>(6, 200), {1, -7}, {2, 3}};
  };
  auto a = atlas.get_or_insert_glyph(glyph_params(36), letter);
  ASSERT_TRUE(a && a->tile);
  EXPECT_EQ(a->offset, (zeph::scene::AtlasPoint{1, -7}));
  EXPECT_EQ(a->tile->texture_id.kind, AtlasTextureKind::Monochrome);
  auto texels = flushed_texture(atlas, a->tile->texture_id);
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 2; ++x)
      EXPECT_EQ(std::uint8_t(texels[std::size_t(a->tile->bounds.origin.y + y) * 1024 +
                                    std::size_t(a->tile->bounds.origin.x + x)]),
                200);
  // The tile is the glyph key's tile too; removing it forgets the glyph.
  auto via_key = atlas.get_or_insert_with(AtlasKey::glyph(glyph_params(36)), []() -> BuildResult { return std::nullopt; });
  EXPECT_EQ(via_key->value(), *a->tile);
  EXPECT_TRUE(atlas.remove(AtlasKey::glyph(glyph_params(36))));
  (void)atlas.get_or_insert_glyph(glyph_params(36), letter);
  EXPECT_EQ(rasterized, 3);
}

TEST_F(AtlasTest, FlushedTilesReadBackAtTheirBounds) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  std::vector<AtlasTile> mono, color;
  for (std::uint64_t i = 0; i < 5; ++i) {
    const auto w = std::int32_t(3 + i), h = std::int32_t(7 - i);
    mono.push_back(atlas.get_or_insert_with(svg(std::to_string(i).c_str()), [&]() -> BuildResult {
                          return made_pixels(w, h, std::size_t(w * h), std::uint8_t(10 * i + 1));
                        })->value());
    color.push_back(atlas.get_or_insert_with(image(i), [&]() -> BuildResult {
                           return made_pixels(w, h, std::size_t(w * h) * 4, std::uint8_t(50 * i + 1));
                         })->value());
  }
  atlas.flush_uploads();
  device->queue().submit({});
  EXPECT_EQ(atlas.pending_upload_count(), 0u);
  for (auto [tiles, bpp] : {std::pair{&mono, 1}, std::pair{&color, 4}}) {
    for (std::size_t i = 0; i < tiles->size(); ++i) {
      const auto& tile = (*tiles)[i];
      auto page = atlas.texture(tile.texture_id);
      auto texels = device->read_texture(page->texture);
      const std::uint8_t start = bpp == 1 ? std::uint8_t(10 * i + 1) : std::uint8_t(50 * i + 1);
      std::size_t n = 0;
      for (std::int32_t y = 0; y < tile.bounds.size.height; ++y)
        for (std::int32_t x = 0; x < tile.bounds.size.width * bpp; ++x, ++n) {
          auto at = std::size_t(tile.bounds.origin.y + y) * page->texture->width() * std::size_t(bpp) +
                    std::size_t(tile.bounds.origin.x) * std::size_t(bpp) + std::size_t(x);
          ASSERT_EQ(std::uint8_t(texels[at]), std::uint8_t(start + n)) << "tile " << i << " bpp " << bpp;
        }
    }
  }
  EXPECT_TRUE(uncaptured.empty());
}

TEST_F(AtlasTest, UploadsToReleasedPagesAreDropped) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  auto tile = atlas.get_or_insert_with(svg("gone"), []() -> BuildResult { return made_pixels(2, 2, 4); })->value();
  auto kept = atlas.get_or_insert_with(image(1), []() -> BuildResult { return made_pixels(1, 1, 4); })->value();
  // Released, then a queued upload of a released page is flushed with the rest.
  ASSERT_TRUE(atlas.remove(svg("gone")));
  EXPECT_FALSE(atlas.texture(tile.texture_id));
  atlas.flush_uploads();
  device->queue().submit({});
  (void)device->read_texture(atlas.texture(kept.texture_id)->texture);
  EXPECT_TRUE(uncaptured.empty());
}

TEST_F(AtlasTest, ClearForgetsEverythingAndTheNextRequestBuildsAgain) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  int builds = 0;
  auto build = [&]() -> BuildResult {
    ++builds;
    return made_pixels(2, 2, 16, std::uint8_t(builds * 40));
  };
  auto before = atlas.get_or_insert_with(image(5), build)->value();
  (void)atlas.get_or_insert_glyph(glyph_params(1), []() -> std::expected<zeph::scene::RasterizedGlyph, AtlasError> {
    return zeph::scene::RasterizedGlyph{{7}, {0, 0}, {1, 1}};
  });
  atlas.clear();
  EXPECT_EQ(atlas.pending_upload_count(), 0u);
  EXPECT_FALSE(atlas.texture(before.texture_id));
  EXPECT_FALSE(atlas.texture({0, AtlasTextureKind::Monochrome}));
  auto after = atlas.get_or_insert_with(image(5), build)->value();
  EXPECT_EQ(builds, 2);
  auto texels = flushed_texture(atlas, after.texture_id);
  EXPECT_EQ(std::uint8_t(texels[(std::size_t(after.bounds.origin.y) * 1024 + std::size_t(after.bounds.origin.x)) * 4 + 1]),
            81);
}

TEST_F(AtlasTest, ResetMovesToANewDeviceAfterALoss) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  (void)atlas.get_or_insert_with(image(5), []() -> BuildResult { return made_pixels(2, 2, 16); });
  atlas.flush_uploads();
  device->simulate_device_loss();

  auto made = adapter->request_device({"recreated", adapter->features(), adapter->limits()});
  ASSERT_TRUE(made) << made.error();
  auto fresh = *made;
  std::vector<zeph::gpu::Error> fresh_errors;
  fresh->on_uncaptured_error([&](const zeph::gpu::Error& error) { fresh_errors.push_back(error); });
  atlas.reset(fresh, TextureFormat::Rgba8Unorm);
  auto tile = atlas.get_or_insert_with(image(5), []() -> BuildResult {
                     return AtlasPixels{{1, 1}, {1, 2, 3, 4}};
                   })->value();
  atlas.flush_uploads();
  fresh->queue().submit({});
  auto page = atlas.texture(tile.texture_id);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->texture->format(), TextureFormat::Rgba8Unorm);
  auto texels = fresh->read_texture(page->texture);
  auto at = (std::size_t(tile.bounds.origin.y) * 1024 + std::size_t(tile.bounds.origin.x)) * 4;
  EXPECT_EQ(std::uint8_t(texels[at]), 3);
  EXPECT_EQ(std::uint8_t(texels[at + 2]), 1);
  EXPECT_TRUE(fresh_errors.empty());
}

// Painters on eight threads race for the same thousand glyphs: each glyph is
// rasterized once and every thread sees the same tiles.
TEST_F(AtlasTest, RacingPaintersRasterizeEachGlyphOnce) {
  GpuAtlas atlas(device, TextureFormat::Bgra8Unorm);
  constexpr std::uint32_t glyphs = 1000;
  std::vector<std::atomic<int>> rasterized(glyphs);
  std::vector<std::vector<zeph::scene::GlyphAtlasEntry>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      seen[t].resize(glyphs);
      for (std::uint32_t i = 0; i < glyphs; ++i) {
        // Every thread walks the glyphs from another starting point.
        const std::uint32_t glyph = (i + std::uint32_t(t) * 125) % glyphs;
        auto entry = atlas.get_or_insert_glyph(
            glyph_params(glyph), [&]() -> std::expected<zeph::scene::RasterizedGlyph, AtlasError> {
              rasterized[glyph].fetch_add(1);
              const std::int32_t side = 8 + std::int32_t(glyph % 17);
              return zeph::scene::RasterizedGlyph{std::vector<std::uint8_t>(std::size_t(side * side), 1), {0, 0},
                                                  {side, side}};
            });
        ASSERT_TRUE(entry);
        seen[t][glyph] = *entry;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::uint32_t glyph = 0; glyph < glyphs; ++glyph) {
    ASSERT_EQ(rasterized[glyph].load(), 1) << glyph;
    for (std::size_t t = 1; t < seen.size(); ++t) ASSERT_EQ(seen[t][glyph], seen[0][glyph]) << glyph;
  }
}

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::atlas
