#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <thread>

#include "text_fixtures.hpp"
#include "zeph/text/engine.hpp"

namespace zeph::text::engine {
namespace {

using namespace zeph::text::testing;
using text_system::FontFeature;
using text_system::make_tag;

std::shared_ptr<EngineTextSystem> shaping_fonts() {
  return text_system_with({kDejaVu / "DejaVuSans.ttf", kNoto / "NotoSans-Regular.ttf",
                           kNoto / "NotoSansDevanagari-Regular.ttf", kNoto / "NotoColorEmoji.ttf",
                           kFixtures / "ligature.ttf"});
}

ShapingRequest request_for(std::string text, ShapingStyle style = {}) {
  ShapingRequest request;
  request.text = std::move(text);
  request.font_size = 16.0f;
  if (style.families.empty()) style.families = {"DejaVu Sans"};
  request.ranges.push_back({0, request.text.size(), style, Brush{0}});
  return request;
}

std::vector<const GlyphRun*> glyph_runs(const ShapedText& shaped) {
  std::vector<const GlyphRun*> runs;
  for (const Run& run : shaped.runs()) {
    if (const auto* glyphs = std::get_if<GlyphRun>(&run)) runs.push_back(glyphs);
  }
  return runs;
}

std::uint64_t identity_of(EngineTextSystem& text, const std::string& family_name) {
  return text.face_of(*text.resolve_font(family(family_name)))->data_identity;
}

TEST(Shaping, TheTable) {
  auto text = shaping_fonts();
  const std::uint64_t dejavu = identity_of(*text, "DejaVu Sans");
  const std::uint64_t emoji = identity_of(*text, "Noto Color Emoji");
  const std::uint64_t devanagari = identity_of(*text, "Noto Sans Devanagari");

  {
    auto shaped = shape(*text, request_for("Hello"));
    ASSERT_TRUE(shaped.has_value());
    auto runs = glyph_runs(*shaped);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->glyphs.size(), 5u);
    EXPECT_EQ(runs[0]->clusters.size(), 5u);
    EXPECT_EQ(runs[0]->bidi_level, 0);
    EXPECT_EQ(runs[0]->face.data_identity, dejavu);
  }
  {
    auto shaped = shape(*text, request_for("Hello שלום"));
    auto runs = glyph_runs(*shaped);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]->bidi_level, 0);
    EXPECT_EQ(runs[1]->bidi_level, 1);
    EXPECT_EQ(runs[1]->text_start, 6u);
    // Right to left: glyphs come in visual order, the last letter first.
    EXPECT_EQ(runs[1]->clusters.front().text_start, 6u);
    EXPECT_EQ(runs[1]->clusters.front().glyph_start, runs[1]->glyphs.size() - 1);
  }
  {
    // An Arabic word takes its joined forms: no letter keeps the glyph it
    // has alone.
    const std::string word = "\u0633\u0644\u0627\u0645";
    auto joined = glyph_runs(*shape(*text, request_for(word)))[0];
    auto alone = glyph_runs(*shape(*text, request_for("\u0633")))[0];
    EXPECT_EQ(joined->bidi_level, 1);
    // The first letter (initial form) is the last glyph in visual order.
    EXPECT_NE(joined->glyphs.back().id, alone->glyphs.front().id);
  }
  {
    auto runs = glyph_runs(*shape(*text, request_for("a\U0001F600b")));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0]->face.data_identity, dejavu);
    EXPECT_EQ(runs[1]->face.data_identity, emoji);
    EXPECT_EQ(runs[2]->face.data_identity, dejavu);
  }
  {
    // Man, woman, girl joined: one cluster in one face.
    auto runs = glyph_runs(*shape(*text, request_for("\U0001F468\u200D\U0001F469\u200D\U0001F467")));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->face.data_identity, emoji);
    ASSERT_EQ(runs[0]->clusters.size(), 1u);
    EXPECT_EQ(runs[0]->glyphs.size(), 1u);
  }
  {
    auto runs = glyph_runs(*shape(*text, request_for("e\u0301")));
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0]->clusters.size(), 1u);
    EXPECT_EQ(runs[0]->clusters[0].text_end, 3u);
  }
  {
    auto runs = glyph_runs(*shape(*text, request_for("\u0928\u092E\u0938\u094D\u0924\u0947")));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->face.data_identity, devanagari);
  }
  {
    // Nothing covers a private-use character: the first family's .notdef.
    auto runs = glyph_runs(*shape(*text, request_for("\uE000")));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->face.data_identity, dejavu);
    EXPECT_EQ(runs[0]->glyphs[0].id.value, 0u);
  }
  {
    ShapingStyle ligatures;
    ligatures.families = {"Zeph Ligature Test"};
    EXPECT_EQ(glyph_runs(*shape(*text, request_for("fi", ligatures)))[0]->glyphs.size(), 1u);
    ShapingStyle no_ligatures = ligatures;
    no_ligatures.features = {FontFeature{make_tag("liga"), 0}};
    auto runs = glyph_runs(*shape(*text, request_for("fi", no_ligatures)));
    EXPECT_EQ(runs[0]->glyphs.size(), 2u);
    EXPECT_EQ(runs[0]->clusters.size(), 2u);
  }
  {
    ShapingStyle spaced;
    spaced.letter_spacing = 2.0f;
    const float plain = shape(*text, request_for("abe\u0301"))->advance();
    const float wide = shape(*text, request_for("abe\u0301", spaced))->advance();
    EXPECT_FLOAT_EQ(wide - plain, 6.0f);  // three graphemes
  }
  {
    auto request = request_for("ab");
    request.inline_boxes.push_back({7, 1, 30.0f, 10.0f});
    auto shaped = shape(*text, request);
    ASSERT_EQ(shaped->runs().size(), 3u);
    const auto* box = std::get_if<InlineBoxRun>(&shaped->runs()[1]);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->box.id, 7u);
    EXPECT_EQ(box->box.width, 30.0f);
    const float letters = glyph_runs(*shaped)[0]->advance + glyph_runs(*shaped)[1]->advance;
    EXPECT_FLOAT_EQ(shaped->advance(), letters + 30.0f);
  }
}

TEST(Shaping, RunsCarryTheirMetricsBrushAndSynthesis) {
  auto text = shaping_fonts();
  ShapingStyle bold;
  bold.weight = 700;
  auto request = request_for("Hi");
  request.ranges[0].brush = Brush{4};
  request.ranges[0].style = bold;
  request.ranges[0].style.families = {"DejaVu Sans"};
  auto run = glyph_runs(*shape(*text, request))[0];
  EXPECT_EQ(run->brush.source_run, 4u);
  EXPECT_TRUE(run->face.embolden);
  EXPECT_NEAR(run->metrics.ascent, 1901.0f * 16 / 2048, 1e-3);
  EXPECT_NEAR(run->metrics.descent, 483.0f * 16 / 2048, 1e-3);
  EXPECT_GT(run->metrics.underline_offset, 0.0f);
  // The shaped instance interns to the id resolution gives.
  EXPECT_EQ(*text->intern(run->face), *text->resolve_font(family("DejaVu Sans", 700)));
  // Emboldened glyphs are wider by the emboldening strength.
  auto plain = glyph_runs(*shape(*text, request_for("Hi")))[0];
  EXPECT_NEAR(run->advance - plain->advance, 2 * 16.0f / 48.0f, 1e-4);
}

TEST(Shaping, RegistrationEmptiesTheShapingCacheAndAFailureDoesNot) {
  auto text = shaping_fonts();
  ASSERT_TRUE(shape(*text, request_for("cached")).has_value());
  ASSERT_TRUE(shape(*text, request_for("cached")).has_value());
  EXPECT_EQ(text->shaping_cache_size(), 1u);
  EXPECT_FALSE(text->register_fonts({text_system::FontData::owned({1, 2, 3})}).has_value());
  EXPECT_EQ(text->shaping_cache_size(), 1u);
  ASSERT_TRUE(text->register_fonts({font_file(kDejaVu / "DejaVuSerif.ttf")}).has_value());
  EXPECT_EQ(text->shaping_cache_size(), 0u);
  EXPECT_EQ(text->paragraph_cache_size(), 0u);
}

// Strings of Latin, Hebrew, Arabic, Devanagari, combining marks, emoji,
// joiners and uncovered characters.
std::string random_text(std::mt19937& random) {
  static const char* pieces[] = {"a", "Z", " ", "fi", "\u05E9", "\u05DC", "\u0633", "\u0644", "\u0928", "\u094D",
                                 "\u0301", "\U0001F600", "\u200D", "\U0001F469", "\uFE0F", "\uE000", "1", ".", "\n",
                                 "\U0001F1E9\U0001F1EA"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  std::string text;
  for (int i = length(random); i > 0; --i) text += pieces[pick(random)];
  return text;
}

TEST(ShapingInvariants, ClustersTileTheTextAndGlyphsBelongToOneCluster) {
  auto text = shaping_fonts();
  auto other = shaping_fonts();
  std::mt19937 random(26);
  for (int round = 0; round < 150; ++round) {
    const std::string sample = random_text(random);
    auto request = request_for(sample);
    if (sample.size() > 3) {
      // Two styles, split on a character boundary.
      std::size_t split = sample.size() / 2;
      while (split < sample.size() && (static_cast<unsigned char>(sample[split]) & 0xC0) == 0x80) ++split;
      request.ranges[0].end = split;
      ShapingStyle spaced;
      spaced.families = {"Noto Sans"};
      spaced.letter_spacing = 1.5f;
      request.ranges.push_back({split, sample.size(), spaced, Brush{1}});
    }
    auto shaped = shape(*text, request);
    ASSERT_TRUE(shaped.has_value()) << sample;
    std::size_t expected_start = 0;
    for (const GlyphRun* run : glyph_runs(*shaped)) {
      ASSERT_EQ(run->text_start, expected_start) << sample;
      std::vector<int> owners(run->glyphs.size(), 0);
      float sum = 0.0f;
      std::size_t cluster_start = run->text_start;
      for (const Cluster& cluster : run->clusters) {
        ASSERT_EQ(cluster.text_start, cluster_start) << sample;
        ASSERT_LT(cluster.text_start, cluster.text_end) << sample;
        ASSERT_GE(cluster.glyph_count, 1u) << sample;
        for (std::uint32_t g = cluster.glyph_start; g < cluster.glyph_start + cluster.glyph_count; ++g) ++owners.at(g);
        sum += cluster.advance;
        cluster_start = cluster.text_end;
      }
      ASSERT_EQ(cluster_start, run->text_end) << sample;
      for (int owner : owners) ASSERT_EQ(owner, 1) << sample;
      ASSERT_FLOAT_EQ(run->advance, sum) << sample;
      expected_start = run->text_end;
    }
    ASSERT_EQ(expected_start, sample.size()) << sample;

    // Equal input, bit-identical result, also from a fresh text system.
    auto again = shape(*other, request);
    ASSERT_EQ(glyph_runs(*again).size(), glyph_runs(*shaped).size());
    for (std::size_t r = 0; r < glyph_runs(*shaped).size(); ++r) {
      const GlyphRun* a = glyph_runs(*shaped)[r];
      const GlyphRun* b = glyph_runs(*again)[r];
      ASSERT_EQ(a->glyphs.size(), b->glyphs.size());
      for (std::size_t g = 0; g < a->glyphs.size(); ++g) {
        ASSERT_EQ(a->glyphs[g].id, b->glyphs[g].id);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a->glyphs[g].x_advance), std::bit_cast<std::uint32_t>(b->glyphs[g].x_advance));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a->glyphs[g].x_offset), std::bit_cast<std::uint32_t>(b->glyphs[g].x_offset));
      }
    }
  }
}

TEST(Itemisation, DirectionScriptAndEmojiItems) {
  // Latin, Hebrew, the neutrals after it (back at level 0, so they take the
  // script of the next letter, not Hebrew's), the emoji on its own, Latin.
  auto items = itemize("ab \u05E9\u05DC! \U0001F600c");
  ASSERT_EQ(items.size(), 5u);
  const std::uint8_t levels[] = {0, 1, 0, 0, 0};
  const bool emoji[] = {false, false, false, true, false};
  std::size_t start = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].bidi_level, levels[i]) << i;
    EXPECT_EQ(items[i].emoji, emoji[i]) << i;
    EXPECT_EQ(items[i].start, start) << i;
    start = items[i].end;
  }
  EXPECT_NE(items[1].script, items[2].script);
  EXPECT_EQ(items[2].script, items[4].script);
  EXPECT_NE(items[0].script, items[1].script);
  // Inside one direction run a neutral keeps the script before it.
  auto hebrew = itemize("של! ש");
  ASSERT_EQ(hebrew.size(), 1u);
}

TEST(Concurrency, EightThreadsMixingEveryEntry) {
  auto text = shaping_fonts();
  const auto sans = *text->resolve_font(family("DejaVu Sans"));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        switch ((t + i) % 5) {
          case 0:
            if (!text->resolve_font(family(i % 2 ? "Noto Sans" : "DejaVu Sans", 400.0f + 100.0f * (i % 4)))) ++failures;
            break;
          case 1: {
            text_system::GlyphPaintRequest request{{0.1f * i, 0.5f, 0.5f, 1}, sans, text_system::GlyphId{68}, 2, 0};
            (void)text->glyph_paint_key(request);
            break;
          }
          case 2: {
            text_system::GlyphRasterParams params;
            params.font = sans;
            params.glyph = text_system::GlyphId{static_cast<std::uint32_t>(36 + i)};
            params.font_size = 12.0f + i;
            params.paint_key.raster_kind = static_cast<std::uint8_t>(i % 3);
            if (!text->rasterize_glyph(params)) ++failures;
            break;
          }
          case 3:
            if (i % 6 == 3 && !text->register_fonts({font_file(kFixtures / "ligature.ttf")})) ++failures;
            break;
          default:
            if (!shape(*text, request_for("thread " + std::to_string(t * 100 + i) + " \u05E9\U0001F600"))) ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zeph::text::engine
