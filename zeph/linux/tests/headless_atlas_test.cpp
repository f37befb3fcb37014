#include "zeph_ce_linux/linux/headless/atlas.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <future>
#include <thread>

namespace zeph_ce_linux::linux::headless {
namespace {

using namespace zeph::scene;
using zeph::text_system::GlyphRasterKind;
using zeph::text_system::GlyphRasterParams;

AtlasKey image(std::uint64_t id) { return AtlasKey::image(id, 0); }

GlyphRasterParams glyph_params(std::uint32_t glyph, GlyphRasterKind kind) {
  GlyphRasterParams params;
  params.glyph.value = glyph;
  params.font_size = 14;
  params.paint_key.raster_kind = static_cast<std::uint8_t>(kind);
  return params;
}

std::expected<std::optional<AtlasPixels>, AtlasError> pixels(int width, int height, int* calls) {
  ++*calls;
  return std::optional<AtlasPixels>(AtlasPixels{{width, height}, std::vector<std::uint8_t>(width * height * 4)});
}

TEST(HeadlessAtlas, HandsOutFreshIdsOncePerKeyAndForgetsRemovedKeys) {
  HeadlessAtlas atlas;
  int calls = 0;
  auto first = atlas.get_or_insert_with(image(1), [&] { return pixels(3, 4, &calls); });
  auto again = atlas.get_or_insert_with(image(1), [&] { return pixels(3, 4, &calls); });
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ((*first)->texture_id, (AtlasTextureId{1, AtlasTextureKind::Polychrome}));
  EXPECT_EQ((*first)->tile_id, 2u);
  EXPECT_EQ((*first)->bounds, (AtlasBounds{{0, 0}, {3, 4}}));

  auto second = atlas.get_or_insert_with(AtlasKey::svg(std::make_shared<const std::string>("icons/x.svg"), {16, 16}),
                                         [&] { return pixels(16, 16, &calls); });
  auto third = atlas.get_or_insert_with(image(2), [&] { return pixels(1, 1, &calls); });
  EXPECT_EQ((*second)->texture_id, (AtlasTextureId{3, AtlasTextureKind::Monochrome}));
  EXPECT_EQ((*second)->tile_id, 4u);
  EXPECT_EQ((*third)->texture_id.index, 5u);
  EXPECT_EQ((*third)->tile_id, 6u);

  EXPECT_TRUE(atlas.remove(image(1)));
  EXPECT_FALSE(atlas.remove(image(1)));
  auto rebuilt = atlas.get_or_insert_with(image(1), [&] { return pixels(3, 4, &calls); });
  EXPECT_EQ(calls, 4);
  EXPECT_EQ((*rebuilt)->tile_id, 8u);
}

TEST(HeadlessAtlas, NothingAndErrorsFromTheRasterizerStoreNothing) {
  HeadlessAtlas atlas;
  int calls = 0;
  auto nothing = atlas.get_or_insert_with(image(1), [&]() -> std::expected<std::optional<AtlasPixels>, AtlasError> {
    ++calls;
    return std::optional<AtlasPixels>();
  });
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());
  auto failed = atlas.get_or_insert_with(image(1), [&]() -> std::expected<std::optional<AtlasPixels>, AtlasError> {
    ++calls;
    return std::unexpected(AtlasError{AtlasErrorKind::BuildFailed, "no such image"});
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail, "no such image");
  auto built = atlas.get_or_insert_with(image(1), [&] { return pixels(2, 2, &calls); });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ((*built)->tile_id, 2u);  // the misses consumed no ids
}

TEST(HeadlessAtlas, GlyphsGetATileOfTheirRasterKindUnlessTheyAreEmpty) {
  struct Case {
    GlyphRasterKind kind;
    AtlasSize size;
    std::optional<AtlasTextureKind> tile_kind;
  };
  const Case cases[] = {
      {GlyphRasterKind::Monochrome, {5, 7}, AtlasTextureKind::Monochrome},
      {GlyphRasterKind::Subpixel, {5, 7}, AtlasTextureKind::Subpixel},
      {GlyphRasterKind::Polychrome, {5, 7}, AtlasTextureKind::Polychrome},
      {GlyphRasterKind::Monochrome, {0, 0}, std::nullopt},
  };
  HeadlessAtlas atlas;
  std::uint32_t glyph = 1;
  std::uint32_t expected_tile_id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(glyph);
    int calls = 0;
    auto params = glyph_params(glyph++, c.kind);
    auto rasterize = [&]() -> std::expected<RasterizedGlyph, AtlasError> {
      ++calls;
      return RasterizedGlyph{std::vector<std::uint8_t>(c.size.width * c.size.height), {1, -9}, c.size, c.kind, false};
    };
    auto entry = atlas.get_or_insert_glyph(params, rasterize);
    auto again = atlas.get_or_insert_glyph(params, rasterize);
    ASSERT_TRUE(entry && again);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(*entry, *again);
    EXPECT_EQ(entry->size, c.size);
    EXPECT_EQ(entry->offset, (AtlasPoint{1, -9}));
    if (!c.tile_kind) {
      EXPECT_FALSE(entry->tile.has_value());
      continue;
    }
    ASSERT_TRUE(entry->tile.has_value());
    EXPECT_EQ(entry->tile->texture_id.kind, *c.tile_kind);
    EXPECT_EQ(entry->tile->tile_id, expected_tile_id);
    expected_tile_id += 2;
  }
  // An empty glyph consumed no ids.
  auto next = atlas.get_or_insert_with(image(9), [] { int calls = 0; return pixels(1, 1, &calls); });
  EXPECT_EQ((*next)->tile_id, expected_tile_id);

  // Removing a glyph's key forgets its entry too.
  auto params = glyph_params(1, GlyphRasterKind::Monochrome);
  EXPECT_TRUE(atlas.remove(AtlasKey::glyph(params)));
  int calls = 0;
  (void)atlas.get_or_insert_glyph(params, [&]() -> std::expected<RasterizedGlyph, AtlasError> {
    ++calls;
    return RasterizedGlyph{{}, {}, {1, 1}, GlyphRasterKind::Monochrome, false};
  });
  EXPECT_EQ(calls, 1);
}

// The lock is not held while rasterizing: two threads that miss the same key
// both build, and the insert that comes later is the one kept.
TEST(HeadlessAtlas, TwoRacingThreadsBothBuildAndTheLaterInsertWins) {
  HeadlessAtlas atlas;
  std::barrier both_building(2);
  std::atomic<int> builds{0};
  std::optional<AtlasTile> results[2];
  std::promise<void> first_inserted;
  auto first_done = first_inserted.get_future().share();
  auto racer = [&](int which) {
    auto tile = atlas.get_or_insert_with(image(7), [&]() -> std::expected<std::optional<AtlasPixels>, AtlasError> {
      ++builds;
      both_building.arrive_and_wait();  // neither inserts before both have missed
      if (which == 1) first_done.wait();  // the second insert comes after the first
      return std::optional<AtlasPixels>(AtlasPixels{{2, 2}, std::vector<std::uint8_t>(16)});
    });
    results[which] = **tile;
    if (which == 0) first_inserted.set_value();
  };
  std::thread a(racer, 0), b(racer, 1);
  a.join();
  b.join();
  EXPECT_EQ(builds, 2);
  ASSERT_TRUE(results[0] && results[1]);
  EXPECT_NE(results[0]->tile_id, results[1]->tile_id);
  auto kept = atlas.get_or_insert_with(image(7), [&] { int calls = 0; return pixels(1, 1, &calls); });
  EXPECT_EQ(**kept, *results[1]);
  EXPECT_EQ(builds, 2);
}

}  // namespace
}  // namespace zeph_ce_linux::linux::headless
