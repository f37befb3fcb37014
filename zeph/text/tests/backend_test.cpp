#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "text_fixtures.hpp"
#include "zeph/text/engine_text_system.hpp"

namespace zeph::text {
namespace {

using namespace testing;
using text_system::FontId;
using text_system::FontStyle;
using text_system::GlyphId;

TEST(Registration, RefusesBuffersWithoutASupportedFaceAndAddsNoneOfTheBatch) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> woff = {'w', 'O', 'F', 'F', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {{"woff", woff}, {"empty", {}}, {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'f', 'o', 'n', 't', 's', '!'}}};
  for (const Case& c : cases) {
    EngineTextSystem text(true, "DejaVu Sans");
    std::vector<text_system::FontData> batch;
    batch.push_back(font_file(kDejaVu / "DejaVuSans.ttf"));
    batch.push_back(text_system::FontData::owned(c.bytes));
    auto result = text.register_fonts(std::move(batch));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, "font data did not contain a supported font face") << c.name;
    EXPECT_EQ(text.font_generation(), 0u) << c.name;
    EXPECT_EQ(text.font_family_names(), std::vector<std::string>{".SystemUIFont"}) << c.name;
  }
}

TEST(Registration, ASuccessRaisesTheGenerationByOne) {
  EngineTextSystem text(true, "DejaVu Sans");
  ASSERT_TRUE(text.register_fonts({font_file(kDejaVu / "DejaVuSans.ttf")}).has_value());
  EXPECT_EQ(text.font_generation(), 1u);
  ASSERT_TRUE(text.register_fonts({font_file(kDejaVu / "DejaVuSansMono.ttf"), font_file(kDejaVu / "DejaVuSerif.ttf")}));
  EXPECT_EQ(text.font_generation(), 2u);
}

TEST(FamilyNames, SortedByteWiseUniqueWithTheSystemName) {
  auto text = text_system_with({kDejaVu / "DejaVuSans.ttf", kDejaVu / "DejaVuSans-Bold.ttf", kDejaVu / "DejaVuSerif.ttf",
                                kFixtures / "lowercase-family.ttf"});
  EXPECT_EQ(text->font_family_names(),
            (std::vector<std::string>{".SystemUIFont", "DejaVu Sans", "DejaVu Serif", "aardvark test"}));
}

TEST(Resolution, FamiliesFallbacksAndTheSystemName) {
  auto text = text_system_with({kDejaVu / "DejaVuSans.ttf", kDejaVu / "DejaVuSerif.ttf", kNoto / "NotoSans-Regular.ttf"});
  const FontId sans = *text->resolve_font(family("DejaVu Sans"));
  const FontId serif = *text->resolve_font(family("DejaVu Serif"));
  const FontId noto = *text->resolve_font(family("Noto Sans"));
  struct Case {
    const char* name;
    text_system::FontDescriptor font;
    FontId expected;
  };
  auto with_fallbacks = family("No Such Family");
  with_fallbacks.fallbacks = std::vector<std::string>{"Also Missing", "DejaVu Serif"};
  const Case cases[] = {
      {"system name", family(".SystemUIFont"), sans},
      {"case-insensitive", family("dejavu SERIF"), serif},
      {"descriptor fallbacks first", with_fallbacks, serif},
      // Lilex, Ubuntu and Cantarell do not exist: Noto Sans comes before
      // DejaVu Sans in the system fallbacks.
      {"system fallbacks", family("No Such Family"), noto},
  };
  for (const Case& c : cases) {
    auto id = text->resolve_font(c.font);
    ASSERT_TRUE(id.has_value()) << c.name;
    EXPECT_EQ(*id, c.expected) << c.name;
  }
  EXPECT_EQ(*text->resolve_font(family("DejaVu Sans")), sans);
}

TEST(Resolution, TheProgramsOwnFacesServeEachWeightOfTheSystemName) {
  const std::filesystem::path assets = ZEPH_TEXT_ASSET_FONTS;
  auto text = text_system_with({assets / "IBMPlexSans-Regular.ttf", assets / "IBMPlexSans-Medium.ttf",
                                assets / "IBMPlexSans-SemiBold.ttf", assets / "IBMPlexSans-Bold.ttf"},
                               "IBM Plex Sans");
  std::vector<std::uint64_t> identities;
  for (float weight : {400.0f, 500.0f, 600.0f, 700.0f}) {
    auto face = text->face_of(*text->resolve_font(family(".SystemUIFont", weight)));
    ASSERT_TRUE(face.has_value()) << weight;
    EXPECT_FALSE(face->embolden) << weight;
    identities.push_back(face->data_identity);
  }
  std::sort(identities.begin(), identities.end());
  EXPECT_EQ(std::unique(identities.begin(), identities.end()), identities.end());
  // 800 takes the heaviest face there is, as it is.
  EXPECT_EQ(*text->resolve_font(family("IBM Plex Sans", 800)), *text->resolve_font(family("IBM Plex Sans", 700)));
}

TEST(Resolution, AnUnknownFamilyWithNothingToFallBackOnFails) {
  auto text = std::make_shared<EngineTextSystem>(true, "DejaVu Sans");
  ASSERT_TRUE(text->register_fonts({font_file(kDejaVu / "DejaVuSerif.ttf")}));
  auto id = text->resolve_font(family("Nowhere"));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message, "font collection could not resolve family 'Nowhere'");
  EXPECT_EQ(id.error().kind, text_system::TextErrorKind::UnresolvedFont);
}

TEST(Resolution, SynthesisFillsMissingBoldAndItalicFaces) {
  auto text = text_system_with({kDejaVu / "DejaVuSans.ttf", kDejaVu / "DejaVuSerif.ttf", kDejaVu / "DejaVuSerif-Bold.ttf"});
  struct Case {
    const char* name;
    text_system::FontDescriptor font;
    bool embolden;
    bool skew;
  };
  const Case cases[] = {
      {"regular", family("DejaVu Sans"), false, false},
      {"bold without a bold face", family("DejaVu Sans", 700), true, false},
      {"semibold without a bold face", family("DejaVu Sans", 600), true, false},
      {"medium stays plain", family("DejaVu Sans", 500), false, false},
      {"bold face", family("DejaVu Serif", 700), false, false},
      {"italic of an upright face", family("DejaVu Sans", 400, FontStyle::Italic), false, true},
      {"bold oblique", family("DejaVu Sans", 700, FontStyle::Oblique), true, true},
  };
  for (const Case& c : cases) {
    auto id = text->resolve_font(c.font);
    ASSERT_TRUE(id.has_value()) << c.name;
    auto face = text->face_of(*id);
    ASSERT_TRUE(face.has_value()) << c.name;
    EXPECT_EQ(face->embolden, c.embolden) << c.name;
    EXPECT_EQ(face->skew.has_value(), c.skew) << c.name;
  }
  // The bold serif is its own face, not the regular one emboldened.
  EXPECT_NE(text->face_of(*text->resolve_font(family("DejaVu Serif", 700)))->data_identity,
            text->face_of(*text->resolve_font(family("DejaVu Serif")))->data_identity);
  // Regular and emboldened regular share the bytes but not the id.
  EXPECT_NE(*text->resolve_font(family("DejaVu Sans", 700)), *text->resolve_font(family("DejaVu Sans")));
}

TEST(MissingIds, GlyphQueriesReportAndForCharGivesNothing) {
  auto text = text_system_with({kDejaVu / "DejaVuSans.ttf"});
  const FontId real = *text->resolve_font(family("DejaVu Sans"));
  const std::uint64_t top = 1ULL << 63;
  for (std::uint64_t value : {std::uint64_t{0}, real.value & ~top, top | 1, top | 1000, ~std::uint64_t{0}}) {
    const FontId id{value};
    const std::string expected = "FontId(" + std::to_string(value) + ") is missing from the font store";
    auto bounds = text->glyph_bounds(id, GlyphId{36});
    ASSERT_FALSE(bounds.has_value()) << value;
    EXPECT_EQ(bounds.error().message, expected);
    auto advance = text->glyph_advance(id, GlyphId{36});
    ASSERT_FALSE(advance.has_value()) << value;
    EXPECT_EQ(advance.error().message, expected);
    text_system::GlyphRasterParams params;
    params.font = id;
    params.glyph = GlyphId{36};
    params.font_size = 14;
    auto raster = text->rasterize_glyph(params);
    ASSERT_FALSE(raster.has_value()) << value;
    EXPECT_EQ(raster.error().message, expected);
    EXPECT_EQ(raster.error().kind, text_system::TextErrorKind::MissingFontId);
    EXPECT_FALSE(text->glyph_for_char(id, U'A').has_value()) << value;
  }
}

TEST(MissingIdsDeathTest, FontMetricsOfAMissingIdStopsTheProgram) {
  auto text = text_system_with({kDejaVu / "DejaVuSans.ttf"});
  const FontId missing{(1ULL << 63) | 7};
  EXPECT_DEATH((void)text->font_metrics(missing), "FontId\\(9223372036854775815\\) is missing from the font store");
}

TEST(Metrics, DejaVuSansInFontUnitsWithPositiveDescent) {
  auto text = text_system_with({kDejaVu / "DejaVuSans.ttf"});
  const auto m = text->font_metrics(*text->resolve_font(family("DejaVu Sans")));
  EXPECT_EQ(m.units_per_em, 2048u);
  EXPECT_EQ(m.ascent, 1901.0f);
  EXPECT_EQ(m.descent, 483.0f);
  EXPECT_EQ(m.line_gap, 0.0f);
  EXPECT_EQ(m.underline_position, -40.0f);
  EXPECT_EQ(m.underline_thickness, 90.0f);
  // Its OS/2 table predates cap and x heights: both are the ascent.
  EXPECT_EQ(m.cap_height, 1901.0f);
  EXPECT_EQ(m.x_height, 1901.0f);
  EXPECT_EQ(m.bounding_box.origin.x, 0.0f);
  EXPECT_EQ(m.bounding_box.size.height, m.ascent + m.descent);
  EXPECT_GT(m.bounding_box.size.width, 0.0f);
}

TEST(GlyphQueries, CharAdvanceAndBounds) {
  auto text = text_system_with({kDejaVu / "DejaVuSans.ttf"});
  const FontId font = *text->resolve_font(family("DejaVu Sans"));
  auto glyph = text->glyph_for_char(font, U'A');
  ASSERT_TRUE(glyph.has_value());
  EXPECT_FALSE(text->glyph_for_char(font, U'\u0915').has_value());
  auto advance = text->glyph_advance(font, *glyph);
  ASSERT_TRUE(advance.has_value());
  EXPECT_EQ(advance->width, 1401.0f);
  EXPECT_EQ(advance->height, 0.0f);
  auto bounds = text->glyph_bounds(font, *glyph);
  ASSERT_TRUE(bounds.has_value());
  EXPECT_EQ(bounds->origin.y, 0.0f);  // A sits on the baseline
  EXPECT_EQ(bounds->size.height, 1493.0f);
  auto space = text->glyph_bounds(font, *text->glyph_for_char(font, U' '));
  ASSERT_TRUE(space.has_value());
  EXPECT_EQ(*space, geometry::Bounds<float>{});
}

TEST(Interning, CraftedCoordinatesThatDoNotMatchTheFace) {
  auto text = text_system_with({kDejaVu / "DejaVuSans.ttf", kFixtures / "variable.ttf"});
  auto plain = text->face_of(*text->resolve_font(family("DejaVu Sans")));
  FaceInstance too_many = *plain;
  too_many.coordinates = {8192};
  auto refused = text->intern(too_many);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "shaped location has more coordinates than the selected face");

  auto variable = text->face_of(*text->resolve_font(family("Zeph Variable Test", 700)));
  ASSERT_TRUE(variable.has_value());
  ASSERT_EQ(variable->coordinates.size(), 1u);
  FaceInstance other = *variable;
  other.coordinates = {1234};
  auto differs = text->intern(other);
  ASSERT_FALSE(differs.has_value());
  EXPECT_EQ(differs.error().message,
            "native font coordinates differ from the shaped instance: design [FontVariation { tag: 2003265652, value: "
            "700.0 }], native [" +
                std::to_string(variable->coordinates[0]) + "], shaped [1234]");
  // Fewer shaped coordinates than axes are padded with zeros.
  FaceInstance defaults = *variable;
  defaults.coordinates = {};
  defaults.variations = {};
  EXPECT_TRUE(text->intern(defaults).has_value());
  // The same instance interns to the same id.
  EXPECT_EQ(*text->intern(*variable), *text->resolve_font(family("Zeph Variable Test", 700)));
}

TEST(Interning, TheAvarMappingShapesTheCoordinates) {
  auto text = text_system_with({kFixtures / "variable.ttf"});
  // The fixture's avar maps weight 700 (normalised 0.5 without it) to 0.8.
  auto bold = text->face_of(*text->resolve_font(family("Zeph Variable Test", 700)));
  ASSERT_EQ(bold->coordinates.size(), 1u);
  EXPECT_NEAR(bold->coordinates[0] / 16384.0, 0.8, 0.001);
  EXPECT_FALSE(bold->embolden);
}

TEST(Metrics, AFaceWithoutCapHeightXHeightOrUnderline) {
  auto text = text_system_with({kFixtures / "no-metrics.ttf"});
  const auto m = text->font_metrics(*text->resolve_font(family("Zeph No Metrics")));
  EXPECT_EQ(m.cap_height, m.ascent);
  EXPECT_EQ(m.x_height, m.ascent);
  EXPECT_EQ(m.underline_position, 0.0f);
  EXPECT_EQ(m.underline_thickness, 0.0f);
}

// Runs the named child case with the environment given; returns its exit
// status.
int run_child(const std::string& filter, const std::string& environment) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = environment + " " + self + " --gtest_filter=" + filter + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NoFontsChild, SystemFontsThatAreNotThere) {
  if (std::getenv("ZEPH_TEXT_CHILD") == nullptr) GTEST_SKIP() << "runs as a child of NoFonts";
  EngineTextSystem text(false, "IBM Plex Sans");
  text.with_fallbacks(linux_fallback_families());
  EXPECT_EQ(text.font_family_names(), std::vector<std::string>{".SystemUIFont"});
  auto id = text.resolve_font(family(".SystemUIFont"));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message, "font collection could not resolve family '.SystemUIFont'");
}

TEST(NoFonts, FontconfigFindingNothingLeavesOnlyTheSystemName) {
  const std::string empty_dir = ::testing::TempDir() + "/no-fonts-" + std::to_string(getpid());
  std::filesystem::create_directories(empty_dir);
  const std::string config = empty_dir + "/fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << empty_dir << "</dir><cachedir>" << empty_dir
                        << "/cache</cachedir></fontconfig>\n";
  for (const std::string& env : {"FONTCONFIG_FILE=" + config, std::string("FONTCONFIG_FILE= FONTCONFIG_PATH=") + empty_dir}) {
    EXPECT_EQ(run_child("NoFontsChild.SystemFontsThatAreNotThere", "ZEPH_TEXT_CHILD=1 HOME=" + empty_dir + " " + env), 0)
        << env;
  }
  EngineTextSystem excluded(true, "IBM Plex Sans");
  EXPECT_EQ(excluded.font_family_names(), std::vector<std::string>{".SystemUIFont"});
  EXPECT_FALSE(excluded.resolve_font(family("DejaVu Sans")).has_value());
}

}  // namespace
}  // namespace zeph::text
