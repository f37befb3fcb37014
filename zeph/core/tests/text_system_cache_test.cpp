#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>

#include <csetjmp>
#include <csignal>
#include <atomic>
#include <barrier>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "zeph/text_system.hpp"
#include "zeph/upgradable_lock.hpp"

namespace zeph::text_system {
namespace {

using namespace std::chrono_literals;

// A platform text system that knows one family ("Known"), counts its calls
// and can be slowed down so that racing threads overlap.
class CountingTextSystem : public platform::PlatformTextSystem {
 public:
  std::atomic<int> resolves{0};
  std::atomic<int> metrics_calls{0};
  std::atomic<int> registrations{0};
  std::chrono::milliseconds delay{0};
  bool fail_registration = false;
  // Which family resolves (tests change it to see a cache emptied).
  std::string known_family = "Known";

  std::expected<void, TextError> register_fonts(std::vector<FontData>) override {
    ++registrations;
    if (fail_registration) {
      return std::unexpected(
          TextError{TextErrorKind::UnsupportedFontData, "font data did not contain a supported font face", {}});
    }
    return {};
  }
  std::vector<std::string> font_family_names() override { return {known_family}; }
  std::uint64_t font_generation() override { return 0; }
  std::expected<FontId, TextError> resolve_font(const FontDescriptor& font) override {
    ++resolves;
    std::this_thread::sleep_for(delay);
    if (font.family != known_family) {
      return std::unexpected(TextError{TextErrorKind::UnresolvedFont, "no such family", {}});
    }
    return FontId{(1ULL << 63) | static_cast<std::uint64_t>(font.weight)};
  }
  FontMetrics font_metrics(FontId) override {
    ++metrics_calls;
    std::this_thread::sleep_for(delay);
    return FontMetrics{.units_per_em = 2048,
                       .ascent = 1900,
                       .descent = 500,
                       .line_gap = 0,
                       .underline_position = -200,
                       .underline_thickness = 100,
                       .cap_height = 1400,
                       .x_height = 1024,
                       .bounding_box = {{0, 0}, {4096, 2400}}};
  }
  std::expected<geometry::Bounds<float>, TextError> glyph_bounds(FontId, GlyphId) override { return {}; }
  std::expected<geometry::Size<float>, TextError> glyph_advance(FontId, GlyphId glyph) override {
    if (glyph.value == 99) return std::unexpected(TextError{TextErrorKind::MissingFontId, "gone", {}});
    return geometry::Size<float>{1229.0f, 0.0f};
  }
  std::optional<GlyphId> glyph_for_char(FontId, char32_t character) override {
    if (character == U'a') return GlyphId{68};
    if (character == U'z') return GlyphId{99};
    return std::nullopt;
  }
  std::expected<GlyphRaster, TextError> rasterize_glyph(const GlyphRasterParams&) override { return GlyphRaster{}; }
  GlyphPaintKey glyph_paint_key(GlyphPaintRequest&) override { return {}; }
  text::LineRunLayout layout_document(const text::ValidatedDocument&) override { return {}; }
  text::PositionedTextLayout layout_inline_document(const text::ValidatedInlineDocument&) override { return {}; }
  std::uint8_t rendering_mode(FontId, float) override { return 1; }
};

FontDescriptor known(float weight = 400.0f) {
  FontDescriptor font;
  font.family = "Known";
  font.weight = weight;
  return font;
}

TEST(TextSystemCaches, ResolvesEachDescriptionOnceAndKeepsIdsApart) {
  auto platform = std::make_shared<CountingTextSystem>();
  TextSystem text(platform);
  const FontId regular = text.resolve_font(known(400));
  EXPECT_EQ(text.resolve_font(known(400)), regular);
  const FontId bold = text.resolve_font(known(700));
  EXPECT_NE(bold, regular);
  EXPECT_EQ(platform->resolves.load(), 2);
}

TEST(TextSystemCaches, TwoThreadsResolvingTheSameNewFontCallThePlatformOnce) {
  auto platform = std::make_shared<CountingTextSystem>();
  platform->delay = 50ms;
  TextSystem text(platform);
  std::barrier start(2);
  std::vector<FontId> ids(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      ids[i] = text.resolve_font(known());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(platform->resolves.load(), 1);
}

sigjmp_buf survive_abort;
void jump_back(int) { siglongjmp(survive_abort, 1); }

TEST(TextSystemCachesDeathTest, AFailedResolutionStopsTheProgramAndAgainFromTheCache) {
  auto platform = std::make_shared<CountingTextSystem>();
  TextSystem text(platform);
  FontDescriptor missing;
  missing.family = "Nowhere Sans";
  EXPECT_DEATH((void)text.resolve_font(missing), "failed to resolve font 'Nowhere Sans': no such family");
  EXPECT_DEATH(
      {
        // Survive the first stop so that the failure sits in the cache, then
        // teach the platform the family: the cached failure still decides.
        struct sigaction jump {};
        jump.sa_handler = &jump_back;
        sigaction(SIGABRT, &jump, nullptr);
        if (sigsetjmp(survive_abort, 1) == 0) (void)text.resolve_font(missing);
        signal(SIGABRT, SIG_DFL);
        platform->known_family = "Nowhere Sans";
        if (platform->resolves.load() != 1) std::_Exit(3);
        (void)text.resolve_font(missing);
        std::_Exit(platform->resolves.load() == 1 ? 4 : 5);
      },
      "failed to resolve font 'Nowhere Sans': no such family\n(.|\n)*failed to resolve font 'Nowhere Sans': no "
      "such family");
}

TEST(TextSystemCaches, AddFontsEmptiesTheIdCacheEvenWhenRegistrationFails) {
  struct Case {
    bool fail;
  };
  for (Case c : {Case{false}, Case{true}}) {
    auto platform = std::make_shared<CountingTextSystem>();
    platform->fail_registration = c.fail;
    TextSystem text(platform);
    (void)text.resolve_font(known());
    auto added = text.add_fonts({});
    EXPECT_EQ(added.has_value(), !c.fail);
    if (c.fail) {
      EXPECT_EQ(added.error().message, "font data did not contain a supported font face");
    }
    (void)text.resolve_font(known());
    EXPECT_EQ(platform->resolves.load(), 2) << "fail=" << c.fail;
  }
}

TEST(TextSystemCaches, MetricGettersScaleTheCachedRecord) {
  auto platform = std::make_shared<CountingTextSystem>();
  TextSystem text(platform);
  const FontId font = text.resolve_font(known());
  struct Case {
    const char* name;
    float value;
    float expected;
  };
  const Case cases[] = {
      {"ascent", text.ascent(font, 16), 1900.0f * 16 / 2048},
      {"descent", text.descent(font, 16), 500.0f * 16 / 2048},
      {"scaled_metric", text.scaled_metric(font, 16), 8.0f},
      {"box width", text.bounding_box(font, 32).size.width, 64.0f},
      {"box height", text.bounding_box(font, 32).size.height, 2400.0f * 32 / 2048},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.value, c.expected) << c.name;
  EXPECT_GT(text.descent(font, 16), 0.0f);
  EXPECT_EQ(text.units_per_em(font), 2048u);
  EXPECT_EQ(platform->metrics_calls.load(), 1);
}

TEST(TextSystemCaches, ConcurrentMetricReadersFetchOnce) {
  auto platform = std::make_shared<CountingTextSystem>();
  platform->delay = 30ms;
  TextSystem text(platform);
  const FontId font = text.resolve_font(known());
  std::vector<std::thread> threads;
  std::barrier start(6);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_FLOAT_EQ(text.ascent(font, 2048), 1900.0f);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(platform->metrics_calls.load(), 1);
}

TEST(TextSystemCaches, AdvanceScalesOrQuotesTheMissingCharacter) {
  auto platform = std::make_shared<CountingTextSystem>();
  TextSystem text(platform);
  const FontId font = text.resolve_font(known());
  auto a = text.advance(font, 20, U'a');
  ASSERT_TRUE(a.has_value());
  EXPECT_FLOAT_EQ(a->width, 1229.0f * 20 / 2048);
  EXPECT_EQ(a->height, 0.0f);

  auto missing = text.advance(font, 20, U'é');
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "glyph not found for character 'é'");
  EXPECT_EQ(missing.error().kind, TextErrorKind::GlyphNotFound);

  auto platform_error = text.advance(font, 20, U'z');
  ASSERT_FALSE(platform_error.has_value());
  EXPECT_EQ(platform_error.error().message, "gone");
}

TEST(UpgradableLock, UpgradeWaitsForPlainReadersAndThenKeepsThemOut) {
  UpgradableSharedMutex mutex;
  mutex.lock_shared();
  std::atomic<bool> upgraded{false};
  std::atomic<bool> reader_in{false};
  std::thread reader;
  {
    UpgradableReadGuard upgradable(mutex);  // alongside the plain reader
    std::thread upgrader([&] {
      upgradable.upgrade();
      upgraded = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(upgraded.load());
    mutex.unlock_shared();
    upgrader.join();
    EXPECT_TRUE(upgradable.exclusive());
    reader = std::thread([&] {
      mutex.lock_shared();
      reader_in = true;
      mutex.unlock_shared();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(reader_in.load());
  }  // the guard releases the exclusive hold
  reader.join();
  EXPECT_TRUE(reader_in.load());
}

TEST(UpgradableLock, OnlyOneUpgradableReaderAtATime) {
  UpgradableSharedMutex mutex;
  mutex.lock_upgrade();
  std::atomic<bool> second{false};
  std::thread other([&] {
    mutex.lock_upgrade();
    second = true;
    mutex.unlock_upgrade();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(second.load());
  mutex.unlock_upgrade();
  other.join();
  EXPECT_TRUE(second.load());
}

}  // namespace
}  // namespace zeph::text_system
