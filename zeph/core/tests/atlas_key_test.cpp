#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zeph/scene/atlas.hpp"

namespace zeph::scene {
namespace {

using text_system::FontId;
using text_system::GlyphId;
using text_system::GlyphRasterKind;
using text_system::GlyphRasterParams;

GlyphRasterParams glyph_params(float size = 14.0f, std::uint8_t kind = 0) {
  GlyphRasterParams params;
  params.font = FontId{(1ULL << 63) | 3};
  params.glyph = GlyphId{42};
  params.font_size = size;
  params.scale_factor = 2.0f;
  params.subpixel_variant_x = 1;
  params.paint_key.raster_kind = kind;
  return params;
}

std::shared_ptr<const std::string> shared(const char* text) { return std::make_shared<const std::string>(text); }

TEST(AtlasKey, EqualKeysHashAlikeAndFindEachOtherInAMap) {
  struct Case {
    const char* name;
    AtlasKey a;
    AtlasKey b;
  };
  GlyphRasterParams colored = glyph_params(14.0f, 2);
  colored.paint_key.color[0] = 255;
  const std::vector<Case> cases = {
      {"same glyph", AtlasKey::glyph(glyph_params()), AtlasKey::glyph(glyph_params())},
      {"same coloured glyph", AtlasKey::glyph(colored), AtlasKey::glyph(colored)},
      {"NaN size equals itself", AtlasKey::glyph(glyph_params(std::nanf(""))),
       AtlasKey::glyph(glyph_params(std::nanf("")))},
      {"svg paths compared by text", AtlasKey::svg(shared("icons/x.svg"), {16, 16}),
       AtlasKey::svg(shared("icons/x.svg"), {16, 16})},
      {"image frame", AtlasKey::image(7, 2), AtlasKey::image(7, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a, c.b);
    EXPECT_EQ(std::hash<AtlasKey>{}(c.a), std::hash<AtlasKey>{}(c.b));
    std::unordered_map<AtlasKey, int> map;
    map.emplace(c.a, 1);
    EXPECT_EQ(map.count(c.b), 1u);
  }
}

TEST(AtlasKey, KeysThatDifferInAnyFieldAreDistinct) {
  GlyphRasterParams other_font = glyph_params();
  other_font.font.value += 1;
  GlyphRasterParams other_glyph = glyph_params();
  other_glyph.glyph.value += 1;
  GlyphRasterParams other_scale = glyph_params();
  other_scale.scale_factor = 1.0f;
  GlyphRasterParams other_variant = glyph_params();
  other_variant.subpixel_variant_x = 2;
  GlyphRasterParams other_color = glyph_params(14.0f, 2);
  other_color.paint_key.color[3] = 1;

  const AtlasKey base = AtlasKey::glyph(glyph_params());
  const std::vector<AtlasKey> others = {
      AtlasKey::glyph(other_font),
      AtlasKey::glyph(other_glyph),
      AtlasKey::glyph(glyph_params(14.5f)),
      AtlasKey::glyph(other_scale),
      AtlasKey::glyph(other_variant),
      AtlasKey::glyph(glyph_params(14.0f, 1)),
      AtlasKey::glyph(other_color),
      AtlasKey::glyph(glyph_params(), GlyphRenderMode::Subpixel),
      AtlasKey::svg(shared("a.svg"), {16, 16}),
      AtlasKey::image(0, 0),
  };
  std::unordered_map<AtlasKey, int> map;
  map.emplace(base, -1);
  for (std::size_t i = 0; i < others.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(base, others[i]);
    EXPECT_TRUE(map.emplace(others[i], static_cast<int>(i)).second);
  }
  EXPECT_EQ(map.size(), others.size() + 1);

  // Sizes compare by bit pattern, so the two zeros are two keys.
  EXPECT_NE(AtlasKey::glyph(glyph_params(0.0f)), AtlasKey::glyph(glyph_params(-0.0f)));
  EXPECT_NE(AtlasKey::svg(shared("a.svg"), {16, 16}), AtlasKey::svg(shared("a.svg"), {16, 17}));
  EXPECT_NE(AtlasKey::svg(shared("a.svg"), {16, 16}), AtlasKey::svg(shared("b.svg"), {16, 16}));
  EXPECT_NE(AtlasKey::image(7, 1), AtlasKey::image(7, 2));
  EXPECT_NE(AtlasKey::image(7, 1, 0), AtlasKey::image(7, 1, 2));
}

TEST(AtlasKey, TextureKindAndBytesPerPixelFollowTheKey) {
  struct Case {
    AtlasKey key;
    AtlasTextureKind kind;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {AtlasKey::glyph(glyph_params(14.0f, 0)), AtlasTextureKind::Monochrome, 1},
      {AtlasKey::glyph(glyph_params(14.0f, 1)), AtlasTextureKind::Subpixel, 4},
      {AtlasKey::glyph(glyph_params(14.0f, 2)), AtlasTextureKind::Polychrome, 4},
      {AtlasKey::svg(shared("a.svg"), {8, 8}), AtlasTextureKind::Monochrome, 1},
      {AtlasKey::image(1, 0), AtlasTextureKind::Polychrome, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.kind));
    EXPECT_EQ(c.key.texture_kind(), c.kind);
    EXPECT_EQ(c.key.bytes_per_pixel(), c.bytes);
  }
  // The raster kind numbers differ from the texture kind numbers.
  EXPECT_EQ(atlas_texture_kind(GlyphRasterKind::Subpixel), AtlasTextureKind::Subpixel);
  EXPECT_EQ(static_cast<std::uint32_t>(AtlasTextureKind::Subpixel), 2u);
  EXPECT_EQ(static_cast<std::uint8_t>(GlyphRasterKind::Subpixel), 1u);
}

// A tiny atlas over the interface: the interface must be implementable with
// callbacks that capture state, and a blank build must store nothing.
class CountingAtlas final : public SpriteAtlas {
 public:
  std::expected<std::optional<AtlasTile>, AtlasError> get_or_insert_with(const AtlasKey& key,
                                                                         AtlasBuild build) override {
    if (auto found = tiles_.find(key); found != tiles_.end()) return found->second;
    auto built = build();
    if (!built) return std::unexpected(built.error());
    if (!*built) return std::nullopt;
    AtlasTile tile{{0, key.texture_kind()}, ++next_, 0, {{0, 0}, (*built)->size}};
    tiles_.emplace(key, tile);
    return tile;
  }
  std::expected<GlyphAtlasEntry, AtlasError> get_or_insert_glyph(const GlyphRasterParams&,
                                                                 GlyphRasterize) override {
    return std::unexpected(AtlasError{AtlasErrorKind::BuildFailed, "not used"});
  }
  bool remove(const AtlasKey& key) override { return tiles_.erase(key) > 0; }

 private:
  std::unordered_map<AtlasKey, AtlasTile> tiles_;
  std::uint32_t next_ = 0;
};

TEST(SpriteAtlas, InterfaceCallsTheBuildOnlyOnAMissAndPassesErrorsThrough) {
  CountingAtlas atlas;
  SpriteAtlas& sprites = atlas;
  int builds = 0;
  auto blank = [&]() -> std::expected<std::optional<AtlasPixels>, AtlasError> {
    ++builds;
    return std::nullopt;
  };
  auto pixels = [&]() -> std::expected<std::optional<AtlasPixels>, AtlasError> {
    ++builds;
    return AtlasPixels{{2, 1}, {1, 2}};
  };
  auto failing = [&]() -> std::expected<std::optional<AtlasPixels>, AtlasError> {
    return std::unexpected(AtlasError{AtlasErrorKind::BuildFailed, "no such file"});
  };
  const AtlasKey key = AtlasKey::svg(shared("a.svg"), {2, 1});
  EXPECT_EQ(sprites.get_or_insert_with(key, blank).value(), std::nullopt);
  EXPECT_EQ(sprites.get_or_insert_with(key, blank).value(), std::nullopt);
  EXPECT_EQ(builds, 2);
  auto first = sprites.get_or_insert_with(key, pixels).value();
  auto second = sprites.get_or_insert_with(AtlasKey::svg(shared("a.svg"), {2, 1}), pixels).value();
  EXPECT_EQ(builds, 3);
  EXPECT_EQ(first, second);
  auto error = sprites.get_or_insert_with(AtlasKey::image(1, 0), failing);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().detail, "no such file");
  EXPECT_TRUE(sprites.remove(key));
  EXPECT_FALSE(sprites.remove(key));
}

}  // namespace
}  // namespace zeph::scene
