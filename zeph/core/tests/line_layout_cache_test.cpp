// The window's two-frame line layout cache: what a frame uses survives one
// frame more, carried-over positions stay aligned, restyled hits are
// copies, a new font generation lays out again, windows keep their own
// entries, and lookups never deadlock with frame operations.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "support/paint_fakes.hpp"
#include "zeph/text_system.hpp"
#include "zeph/text_system/line_layout_cache.hpp"
#include "zeph/text_system/window_text_system.hpp"

namespace zeph::text_system {
namespace {

// Lays a document out as one run per document run, and counts the calls.
class CountingBackend : public zeph::testing::ScriptedGlyphTextSystem {
 public:
  std::atomic<int> documents{0};
  std::atomic<int> inline_documents{0};
  std::atomic<std::uint64_t> generation{0};

  std::uint64_t font_generation() override { return generation.load(); }
  text::LineRunLayout layout_document(const text::ValidatedDocument& document) override {
    ++documents;
    text::LineRunLayout layout;
    for (std::size_t i = 0; i < document.runs.size(); ++i) {
      text::GlyphRunFragment run;
      run.source_run = i;
      run.paint = document.runs[i].paint;
      layout.runs.push_back(run);
    }
    layout.lines.push_back({0, document.text.size(), 0, layout.runs.size(), 10, 0, false});
    return layout;
  }
  text::PositionedTextLayout layout_inline_document(const text::ValidatedInlineDocument& document) override {
    ++inline_documents;
    text::PositionedTextLayout layout;
    layout.runs = std::make_shared<const text::LineRunLayout>(layout_document(document.document));
    return layout;
  }
};

TextRun run(std::uint64_t length, float hue = 0) {
  TextRun run;
  run.length = length;
  run.shaping.font.family = "Known";
  run.paint.color = {hue, 1, 0.5f, 1};
  return run;
}

struct LineLayoutCacheTest : ::testing::Test {
  std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
  LineLayoutCache cache{backend};

  std::shared_ptr<const text::LineRunLayout> line(std::string_view text, float hue = 0) {
    const TextRun runs[] = {run(text.size(), hue)};
    return cache.layout_line(text, 16.0f, runs);
  }
};

TEST_F(LineLayoutCacheTest, AnEntryLivesWhileConsecutiveFramesUseIt) {
  auto first = line("frame N");
  EXPECT_EQ(backend->documents, 1);
  EXPECT_EQ(line("frame N"), first) << "a hit in the same frame";
  cache.end_frame();
  EXPECT_EQ(line("frame N"), first) << "frame N+1 finds it in the previous frame";
  EXPECT_EQ(backend->documents, 1);
  cache.end_frame();
  cache.end_frame();  // a frame that does not use it
  line("frame N");
  EXPECT_EQ(backend->documents, 2);
  const auto counters = cache.counters();
  EXPECT_EQ(counters.layouts, 2u);
  EXPECT_EQ(counters.current_hits, 1u);
  EXPECT_EQ(counters.previous_hits, 1u);
}

TEST_F(LineLayoutCacheTest, CarryingOverKeepsPositionsAligned) {
  const LayoutCachePosition start = cache.position();
  line("a");
  line("b");
  const LayoutCachePosition end = cache.position();
  EXPECT_EQ(end, (LayoutCachePosition{2, 0, 0}));
  cache.end_frame();

  // "a" moves to the new frame by a lookup: the carry-over finds it gone
  // from the previous frame and still appends its key.
  line("a");
  cache.carry_over_layouts(start, end);
  EXPECT_EQ(cache.position(), (LayoutCachePosition{3, 0, 0}));
  line("b");
  EXPECT_EQ(backend->documents, 2) << "b was carried over";
  EXPECT_EQ(cache.position(), (LayoutCachePosition{3, 0, 0})) << "a hit appends nothing";
  cache.end_frame();
  cache.end_frame();
  EXPECT_EQ(cache.position(), (LayoutCachePosition{0, 0, 0}));
}

TEST_F(LineLayoutCacheTest, ARestyledHitIsACopy) {
  auto red = line("styled", 0);
  auto blue = line("styled", 240);
  EXPECT_EQ(backend->documents, 1) << "colours are not part of the key";
  EXPECT_NE(blue, red);
  EXPECT_EQ(blue->runs[0].paint.color.h, 240.0f);
  EXPECT_EQ(line("styled", 0), red) << "the cached entry kept its colours";
  EXPECT_EQ(red->runs[0].paint.color.h, 0.0f);
  // Hues compare as angles.
  EXPECT_EQ(line("styled", 360), red);
}

TEST_F(LineLayoutCacheTest, ANewFontGenerationLaysOutAgain) {
  line("fonts");
  backend->generation = 1;
  line("fonts");
  EXPECT_EQ(backend->documents, 2);
  line("fonts");
  EXPECT_EQ(backend->documents, 2);
}

TEST_F(LineLayoutCacheTest, KeysDifferInEveryShapingPart) {
  const auto base = run(4);
  std::vector<TextRun> variants(6, base);
  variants[1].shaping.font.weight = 700;
  variants[2].shaping.letter_spacing = 1;
  variants[3].shaping.font.fallbacks = std::vector<std::string>{"Other"};
  variants[4].shaping.font.features = {{make_tag("liga"), 0}};
  variants[5].shaping.font.style = FontStyle::Italic;
  for (const TextRun& variant : variants) cache.layout_line("text", 16.0f, std::span(&variant, 1));
  EXPECT_EQ(backend->documents, 6);
  cache.layout_line("text", 17.0f, std::span(&base, 1));
  EXPECT_EQ(backend->documents, 7);
}

TEST_F(LineLayoutCacheTest, DocumentsWithDefaultOptionsShareTheLineEntry) {
  text::ValidatedDocument document;
  document.text = "plain";
  document.runs = {run(5)};
  document.font_size = 16.0f;
  cache.layout_document(document);
  line("plain");
  EXPECT_EQ(backend->documents, 1);
  document.wrap.width = 50.0f;
  cache.layout_document(document);
  EXPECT_EQ(backend->documents, 2);
  EXPECT_EQ(cache.position(), (LayoutCachePosition{1, 2, 0}));

  text::ValidatedInlineDocument inline_document;
  inline_document.document = document;
  cache.layout_inline_document(inline_document);
  cache.layout_inline_document(inline_document);
  EXPECT_EQ(backend->inline_documents, 1);
  // Inline documents are keyed with their paint.
  inline_document.document.runs[0].paint.color.h = 90;
  cache.layout_inline_document(inline_document);
  EXPECT_EQ(backend->inline_documents, 2);
}

TEST_F(LineLayoutCacheTest, RollingBackDropsExactlyTheLaterEntries) {
  line("kept");
  const LayoutCachePosition saved = cache.position();
  line("dropped");
  line("kept");  // a hit: recorded before the position
  cache.roll_back_to(saved);
  EXPECT_EQ(cache.position(), saved);
  line("kept");
  EXPECT_EQ(backend->documents, 2);
  line("dropped");
  EXPECT_EQ(backend->documents, 3);
}

TEST(WindowLineLayouts, EachWindowKeepsItsOwnEntries) {
  auto backend = std::make_shared<CountingBackend>();
  auto text = std::make_shared<TextSystem>(backend);
  WindowTextSystem first(text);
  WindowTextSystem second(text);
  const TextRun runs[] = {run(5)};
  first.line_layouts().layout_line("hello", 16.0f, runs);
  EXPECT_EQ(first.layout_index(), (LayoutCachePosition{1, 0, 0}));
  EXPECT_EQ(second.layout_index(), (LayoutCachePosition{0, 0, 0}));
  second.finish_frame();
  second.finish_frame();
  first.line_layouts().layout_line("hello", 16.0f, runs);
  EXPECT_EQ(backend->documents, 1);
  EXPECT_EQ(first.line_layouts().counters().current_hits, 1u);
  // The frame forwarding: a view's range carried over into the next frame.
  first.finish_frame();
  first.reuse_layouts({0, 0, 0}, {1, 0, 0});
  first.line_layouts().layout_line("hello", 16.0f, runs);
  EXPECT_EQ(backend->documents, 1);
  EXPECT_EQ(first.line_layouts().counters().current_hits, 2u);
}

// Lookups take the current frame's lock before the previous frame's; the
// frame operations do the same, so they can run on other threads at once.
TEST(WindowLineLayouts, LookupsAndFrameOperationsNeverDeadlock) {
  auto backend = std::make_shared<CountingBackend>();
  LineLayoutCache cache(backend);
  std::atomic<bool> done{false};
  auto run_all = std::async(std::launch::async, [&] {
    std::vector<std::thread> lookups;
    for (int t = 0; t < 4; ++t) {
      lookups.emplace_back([&, t] {
        const TextRun runs[] = {run(6)};
        for (int i = 0; !done.load(); ++i) {
          const std::string text = "line " + std::to_string((i + t) % 8);
          cache.layout_line(text, 16.0f, runs);
          (void)cache.position();
        }
      });
    }
    for (int i = 0; i < 10'000; ++i) {
      cache.carry_over_layouts({0, 0, 0}, {2, 0, 0});
      cache.end_frame();
    }
    done = true;
    for (auto& thread : lookups) thread.join();
  });
  if (run_all.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "deadlocked";
    std::_Exit(1);
  }
}

}  // namespace
}  // namespace zeph::text_system
