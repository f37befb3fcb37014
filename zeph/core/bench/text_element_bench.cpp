// Benchmarks of text elements: 200 truncated labels measured, prepainted
// and painted in one frame, with warm shaping caches (the same labels every
// frame) and cold ones (new labels every frame); a block div of 200 mixed
// inline children collected and measured; a paragraph's measure on cache
// hits and misses.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF -DQUARN_WERROR=OFF
//   cmake --build build/bench --target zeph_text_element_bench && build/bench/zeph/core/zeph_text_element_bench

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/elements/div/div.hpp"
#include "zeph/elements/div/inline.hpp"
#include "zeph/elements/text/text.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/style/style.hpp"
#include "zeph/text/engine_text_system.hpp"
#include "zeph/text_system.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/window/element_arena.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph_ce_linux/linux/headless/atlas.hpp"

namespace {

using zeph::element::AnyElement;
using zeph::element::AvailableSpace;
namespace div = zeph::elements::div;

struct TextFrame {
  std::shared_ptr<zeph::testing::TestPlatform> platform = [] {
    auto made = std::make_shared<zeph::testing::TestPlatform>();
    auto engine = std::make_shared<zeph::text::EngineTextSystem>(false, "DejaVu Sans");
    engine->with_fallbacks(zeph::text::linux_fallback_families());
    made->text = engine;
    return made;
  }();
  std::shared_ptr<zeph::app::AppCell> cell = zeph::app::App::create(platform);
  zeph::window::Window window;
  TextFrame() {
    window.layout_engine = std::make_unique<zeph::layout::LayoutEngine>();
    window.viewport_size = {800, 600};
    window.sprite_atlas = zeph_ce_linux::linux::headless::create_headless_atlas();
    cell->update([&](zeph::app::App& app) {
      window.text_system = std::make_shared<zeph::text_system::WindowTextSystem>(app.text_system());
    });
  }
  // One frame of `build`'s root laid out at 600 × 4,000, prepainted and,
  // when asked, painted.
  template <class Build>
  void frame(zeph::app::App& app, Build&& build, bool paint) {
    window.layout_engine->clear();
    window.next_frame().dispatch_tree.clear();
    window.next_frame().scene.clear();
    auto scope = zeph::window::ElementArenaScope::enter(app.element_arena());
    AnyElement root = build();
    root.prepaint_as_root({0, 0}, {AvailableSpace::definite(600), AvailableSpace::definite(4000)}, window, app);
    if (paint) root.paint(window, app);
  }
};

AnyElement labels(std::uint64_t generation) {
  zeph::style::TextStyleRefinement overflow;
  overflow.text_overflow = zeph::style::TextOverflow{0, "\u2026"};
  overflow.white_space = zeph::style::WhiteSpace::NoWrap;
  zeph::style::StyleRefinement column;
  column.text = overflow;
  div::Div root =
      div::div().flex_col().size(zeph::style::Length::pixels(120), zeph::style::Length::automatic()).style(column);
  for (int i = 0; i < 200; ++i) {
    std::string label = "Label " + std::to_string(i) + " of generation " + std::to_string(generation) + " runs long";
    root = std::move(root).child(zeph::elements::text::text(label));
  }
  return AnyElement::make(std::move(root));
}

void truncated_labels(benchmark::State& state, bool warm) {
  TextFrame f;
  f.cell->update([&](zeph::app::App& app) {
    std::uint64_t generation = 0;
    for (auto _ : state) {
      f.frame(
          app, [&] { return labels(warm ? 0 : ++generation); }, true);
    }
  });
}
void BM_TruncatedLabelsWarm(benchmark::State& state) {
  truncated_labels(state, true);
}
void BM_TruncatedLabelsCold(benchmark::State& state) {
  truncated_labels(state, false);
}
BENCHMARK(BM_TruncatedLabelsWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TruncatedLabelsCold)->Unit(benchmark::kMicrosecond);

// Texts, inline elements holding a text, and inline-flex boxes, in turn.
void BM_InlineDivOf200Children(benchmark::State& state) {
  TextFrame f;
  f.cell->update([&](zeph::app::App& app) {
    for (auto _ : state) {
      f.frame(
          app,
          [] {
            zeph::style::StyleRefinement inline_display;
            inline_display.display = zeph::style::Display::Inline;
            zeph::style::StyleRefinement box_display;
            box_display.display = zeph::style::Display::InlineFlex;
            div::Div root = div::div();
            for (int i = 0; i < 200; ++i) {
              switch (i % 3) {
                case 0: root = std::move(root).child(zeph::elements::text::text("words of the flow ")); break;
                case 1:
                  root = std::move(root).child(
                      div::div().style(inline_display).child(zeph::elements::text::text("a link ")));
                  break;
                default:
                  root = std::move(root).child(
                      div::div()
                          .style(box_display)
                          .size(zeph::style::Length::pixels(12), zeph::style::Length::pixels(12)));
                  break;
              }
            }
            return AnyElement::make(std::move(root));
          },
          false);
    }
  });
}
BENCHMARK(BM_InlineDivOf200Children)->Unit(benchmark::kMicrosecond);

struct Host : zeph::layout::MeasureHost {
  Host(zeph::window::Window& w, zeph::app::App& a) : w_(w), a_(a) {}
  std::uint8_t direction = zeph::layout::kLeftToRight;
  std::uint8_t bidi = 0;
  std::uint8_t& layout_direction() override { return direction; }
  std::uint8_t& unicode_bidi() override { return bidi; }
  zeph::window::Window& window() override { return w_; }
  zeph::app::App& app() override { return a_; }
  zeph::window::Window& w_;
  zeph::app::App& a_;
};

void measure_paragraph(benchmark::State& state, bool hit) {
  TextFrame f;
  div::InlineContent content;
  for (int i = 0; i < 20; ++i) content.text += "a paragraph ";
  zeph::text::DocumentRun run;
  run.length = content.text.size();
  run.shaping.font.family = "DejaVu Sans";
  content.runs = {run};
  div::ParagraphMeasureState paragraph;
  paragraph.content = std::make_shared<const div::InlineContent>(std::move(content));
  paragraph.font_size = 16;
  paragraph.line_height = 20;
  f.cell->update([&](zeph::app::App& app) {
    Host host(f.window, app);
    float width = 300;
    for (auto _ : state) {
      if (!hit) width = width == 300 ? 301 : 300;
      benchmark::DoNotOptimize(div::measure_paragraph(
          paragraph, {}, {AvailableSpace::definite(width), AvailableSpace::max_content()}, host));
    }
  });
}
void BM_MeasureParagraphHit(benchmark::State& state) {
  measure_paragraph(state, true);
}
void BM_MeasureParagraphMiss(benchmark::State& state) {
  measure_paragraph(state, false);
}
BENCHMARK(BM_MeasureParagraphHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureParagraphMiss)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
