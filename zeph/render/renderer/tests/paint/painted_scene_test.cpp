// Scenes painted through the window's paint operations and the text system,
// drawn by the frame encoder on llvmpipe and compared with committed goldens
// (tolerance 2; UPDATE_GOLDEN=1 rewrites them): a border-only quad split
// into strips against the same quad drawn whole, a styled-box fixture, and
// laid-out text with a right-to-left line, an underline and an emoji, drawn
// with sub-pixel and with grayscale glyphs.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation_testing/display/image.hpp"
#include "golden_image.hpp"
#include "frame_fixture.hpp"
#include "support/paint_fakes.hpp"
#include "text_fixtures.hpp"
#include "zeph/app/text_rendering.hpp"
#include "zeph/style/style.hpp"
#include "zeph/text/engine_text_system.hpp"
#include "zeph/text_system.hpp"
#include "zeph/text_system/line_painting.hpp"
#include "zeph/text_system/window_text_system.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/window/paint.hpp"

namespace zeph_gpu_renderer::renderer::frame::test {
namespace {

using foundation_testing::display::Image;
using scene::Background;
using scene::Hsla;
using zeph::window::QuadSpec;


// Scene hues are turns.
const Hsla kPage{0.6f, 0.1f, 0.94f, 1.0f};
const Hsla kBlue{0.62f, 0.8f, 0.45f, 1.0f};
const Hsla kOrange{0.08f, 1.0f, 0.55f, 1.0f};
const Hsla kGreen{0.36f, 0.6f, 0.4f, 1.0f};
const Pixel kOrangePixel{255, 136, 26, 255}, kBluePixel{23, 74, 207, 255};

// A window that paints into its next frame's scene with the frame's sprite
// atlas, at scale 1, on an opaque native window that blends sub-pixel text.
class PaintedScene : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    if (HasFatalFailure()) return;
    window.sprite_atlas = sprite_atlas;
    window.platform_window = std::make_shared<zeph::testing::PaintNativeWindow>();
  }
  void start(std::uint32_t w, std::uint32_t h) {
    resize(w, h);
    window.viewport_size = {float(w), float(h)};
    scene().clear();
    QuadSpec page;
    page.bounds = {{0, 0}, {float(w), float(h)}};
    page.background = Background::solid_color(kPage);
    window.paint_quad(page);
  }
  scene::Scene& scene() { return window.next_frame().scene; }
  std::vector<Pixel> draw() {
    scene().finish();
    EXPECT_TRUE(frame(scene()));
    return image();
  }
  std::size_t differing(const std::vector<Pixel>& a, const std::vector<Pixel>& b, int tolerance) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += !near(a[i], b[i], tolerance);
    return n;
  }

  zeph::window::Window window;
};

class BorderStrips : public PaintedScene {};

// Behind the border: stripes, so that a strip drawn twice or a gap between
// strips would show.
void paint_stripes(zeph::window::Window& window) {
  for (int i = 0; i < 12; ++i) {
    QuadSpec stripe;
    stripe.bounds = {{20.0f + i * 20, 10}, {10, 140}};
    stripe.background = Background::solid_color(i % 2 ? kGreen : kOrange);
    window.paint_quad(stripe);
  }
}

TEST_P(BorderStrips, ASplitBorderOnlyQuadDrawsTheSamePixelsAsTheWholeQuad) {
  struct Case {
    std::string name;
    scene::Bounds bounds;
    scene::Corners radii;
    scene::Edges borders;
  };
  const std::vector<Case> cases = {
      {"square, equal borders", {{30, 20}, {200, 100}}, {}, scene::Edges::all(3)},
      {"rounded, unequal borders", {{30.5f, 20.25f}, {200, 100}}, {18, 6, 24, 0}, {2, 5, 7, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuadSpec border;
    border.bounds = c.bounds;
    border.corner_radii = c.radii;
    border.border_widths = c.borders;
    border.border_color = Background::solid_color({0.95f, 0.7f, 0.4f, 0.75f});
    border.background = Background::solid_color({0.3f, 0.5f, 0.5f, 0.0f});

    start(260, 160);
    paint_stripes(window);
    const std::size_t before = scene().quads().size();
    window.paint_quad(border);
    ASSERT_EQ(scene().quads().size(), before + 4) << "the border is painted as four strips";
    scene::Quad whole = scene().quads().back();
    whole.content_mask = mask_of(260, 160);
    const auto split = draw();

    start(260, 160);
    paint_stripes(window);
    scene().insert_primitive(whole);
    const auto drawn_whole = draw();

    EXPECT_EQ(differing(split, drawn_whole, 0), 0u);
    // The hole shows the stripes untouched.
    EXPECT_TRUE(near(at(split, 260, 75, 70), at(drawn_whole, 260, 75, 70), 0));
    EXPECT_TRUE(near(at(split, 260, 65, 70), kOrangePixel, 2)) << "an orange stripe inside the hole";
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, BorderStrips, ::testing::Values(InstanceMode::Storage), mode_name);

class StyledBoxes : public PaintedScene {};

TEST_P(StyledBoxes, DecoratedBoxesMatchTheirGolden) {
  using zeph::style::AbsoluteLength;
  using zeph::style::BoxShadow;
  using zeph::style::Edges;
  using zeph::style::Style;
  start(320, 200);

  // Every layer of the order at once: outer shadow, outline, background,
  // ring, inset shadow, content, border.
  Style card;
  card.background = Background::solid_color({0.0f, 0.0f, 1.0f, 1.0f});
  card.border_color = Background::solid_color(kBlue);
  card.border_widths = Edges<AbsoluteLength>::all(AbsoluteLength::pixels(3));
  card.corner_radii = {AbsoluteLength::pixels(12), AbsoluteLength::pixels(12), AbsoluteLength::pixels(12),
                       AbsoluteLength::pixels(12)};
  card.box_shadows = {BoxShadow{.color = Background::solid_color({0, 0, 0, 0.45f}), .offset = {4, 6}, .blur_radius = 8},
                      BoxShadow{.color = Background::solid_color({0.62f, 0.8f, 0.3f, 0.6f}), .blur_radius = 6,
                                .inset = true}};
  card.outline_width = 2;
  card.outline_color = Background::solid_color(kOrange);
  card.ring_width = 5;  // 2 pixels of it show inside the border
  card.ring_color = Background::solid_color(kGreen);
  int content_runs = 0;
  card.paint_fragments({{24, 24}, {130, 80}}, window, [&](zeph::window::Window& w) {
    ++content_runs;
    QuadSpec inner;
    inner.bounds = {{54, 50}, {70, 28}};
    inner.corner_radii = {6, 6, 6, 6};
    inner.background = Background::solid_color(kOrange);
    w.paint_quad(inner);
  });
  EXPECT_EQ(content_runs, 1);

  // A dashed border with a rem radius over a pill background.
  Style dashed;
  dashed.background = Background::solid_color({0.36f, 0.6f, 0.85f, 1.0f});
  dashed.border_color = Background::solid_color(kGreen);
  dashed.border_widths = Edges<AbsoluteLength>::all(AbsoluteLength::pixels(2));
  dashed.border_style = scene::BorderStyle::Dashed;
  dashed.border_dash = {6, 4};
  const auto half_rem = AbsoluteLength::rems(0.5f);
  dashed.corner_radii = {half_rem, half_rem, half_rem, half_rem};
  dashed.paint({{186, 30}, {110, 60}}, window, [](zeph::window::Window&) {});

  // Stripes under a box that blurs what lies behind it.
  for (int i = 0; i < 8; ++i) {
    QuadSpec stripe;
    stripe.bounds = {{20.0f + i * 16, 130}, {8, 56}};
    stripe.background = Background::solid_color(i % 2 ? kBlue : kOrange);
    window.paint_quad(stripe);
  }
  Style frosted;
  frosted.background = Background::solid_color({0.0f, 0.0f, 1.0f, 0.35f});
  frosted.backdrop_blur = {6};
  frosted.corner_radii = {AbsoluteLength::pixels(8), AbsoluteLength::pixels(8), AbsoluteLength::pixels(8),
                          AbsoluteLength::pixels(8)};
  frosted.paint({{40, 138}, {88, 40}}, window, [](zeph::window::Window&) {});

  const auto p = draw();
  auto px = [&](int x, int y) { return at(p, 320, std::uint32_t(x), std::uint32_t(y)); };
  EXPECT_TRUE(near(px(40, 60), {255, 255, 255, 255}, 2)) << "the card's white background";
  EXPECT_TRUE(near(px(88, 64), kOrangePixel, 2)) << "the content over the background";
  EXPECT_TRUE(near(px(90, 25), kBluePixel, 2)) << "the border on top";
  EXPECT_TRUE(near(px(90, 22), kOrangePixel, 2)) << "the outline outside the box";
  EXPECT_TRUE(near(px(28, 60), {37, 148, 71, 255}, 2)) << "the ring inside the border";
  EXPECT_LT(px(150, 108).r, 200) << "the shadow below and to the right";
  // The blurred stripes mix under the frosted box and stay sharp beside it.
  const auto mixed = px(84, 158);
  EXPECT_GT(mixed.r, 140);
  EXPECT_GT(mixed.b, 140);
  EXPECT_TRUE(near(px(24, 183), kOrangePixel, 2));
  foundation_testing::display::expect_matches_golden(to_image(p, 320, 200), "styled_boxes");
}

INSTANTIATE_TEST_SUITE_P(Storage, StyledBoxes, ::testing::Values(InstanceMode::Storage), mode_name);

class LaidOutText : public PaintedScene {
 protected:
  void SetUp() override {
    PaintedScene::SetUp();
    if (HasFatalFailure()) return;
    using zeph::text::testing::kDejaVu;
    using zeph::text::testing::kNoto;
    engine = zeph::text::testing::text_system_with({kDejaVu / "DejaVuSans.ttf", kNoto / "NotoColorEmoji.ttf"});
    text = std::make_shared<zeph::text_system::TextSystem>(engine);
    window.text_system = std::make_shared<zeph::text_system::WindowTextSystem>(text);
    window.text_rendering = std::make_shared<zeph::app::TextRenderingSettings>();
  }

  static zeph::text::ValidatedDocument document() {
    zeph::text::ValidatedDocument document;
    const std::string hello = "Hello, world\n";
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D\n";  // "shalom olam"
    const std::string underlined = "an underlined run";
    const std::string emoji = " \xF0\x9F\x98\x80";  // a grinning face
    document.text = hello + hebrew + underlined + emoji;
    zeph::text::DocumentRun run;
    run.shaping.font.family = "DejaVu Sans";
    run.paint.color = {0, 0, 0.1f, 1};
    auto with_length = [](zeph::text::DocumentRun r, std::size_t length) {
      r.length = length;
      return r;
    };
    auto hebrew_run = with_length(run, hebrew.size());
    hebrew_run.paint.color = {150, 0.7f, 0.3f, 1};  // degrees
    auto underlined_run = with_length(run, underlined.size());
    underlined_run.paint.color = {225, 0.8f, 0.45f, 1};
    underlined_run.paint.underline = zeph::style::UnderlineStyle{1.0f, std::nullopt, false};
    document.runs = {with_length(run, hello.size()), hebrew_run, underlined_run, with_length(run, emoji.size())};
    document.font_size = 18.0f;
    return document;
  }

  // The document three lines high at (12, 10), aligned in 280 pixels, so
  // the right-to-left line starts at the right.
  std::vector<Pixel> draw_text(std::uint8_t rendering_mode) {
    window.text_rendering->mode = rendering_mode;
    start(320, 100);
    auto layout = window.text_system->line_layouts().layout_document(document());
    EXPECT_EQ(layout->lines.size(), 3u);
    for (bool pass : {false, true}) {
      EXPECT_TRUE(zeph::text_system::line::paint_aligned_lines(*layout, zeph::text_system::line::LineAlignment::Start,
                                                               280.0f, layout->lines, pass, {12, 10}, 26, window,
                                                               *text));
    }
    return draw();
  }

  std::shared_ptr<zeph::text::EngineTextSystem> engine;
  std::shared_ptr<zeph::text_system::TextSystem> text;
};

// Pixels of the first line ("Hello, world", near-black on the page) whose
// channels part by more than `spread`.
std::size_t coloured_pixels(const std::vector<Pixel>& p, int spread) {
  std::size_t n = 0;
  for (std::uint32_t y = 10; y < 36; ++y)
    for (std::uint32_t x = 12; x < 140; ++x) {
      const auto& q = p[std::size_t(y) * 320 + x];
      n += std::abs(q.r - q.b) > spread || std::abs(q.r - q.g) > spread;
    }
  return n;
}

TEST_P(LaidOutText, TextMatchesItsGoldensWithSubPixelAndGrayscaleGlyphs) {
  const auto subpixel = draw_text(1);
  EXPECT_GT(scene().subpixel_sprites().size(), 20u);
  EXPECT_EQ(scene().monochrome_sprites().size(), 0u);
  ASSERT_EQ(scene().polychrome_sprites().size(), 1u) << "the emoji is a colour sprite";
  ASSERT_EQ(scene().underlines().size(), 1u);
  const scene::Bounds emoji = scene().polychrome_sprites()[0].bounds;
  const scene::Bounds underline = scene().underlines()[0].bounds;

  // The emoji keeps its own colours: a yellow face.
  std::size_t yellow = 0;
  for (int y = int(emoji.origin.y); y < int(emoji.origin.y + emoji.size.height); ++y)
    for (int x = int(emoji.origin.x); x < int(emoji.origin.x + emoji.size.width); ++x) {
      const auto q = at(subpixel, 320, std::uint32_t(x), std::uint32_t(y));
      yellow += q.r > 200 && q.g > 150 && q.b < 100;
    }
  EXPECT_GT(yellow, 20u);
  // The underline is drawn in its run's blue across the run.
  const auto line_pixel = at(subpixel, 320, std::uint32_t(underline.origin.x + underline.size.width / 2),
                             std::uint32_t(underline.origin.y));
  EXPECT_GT(line_pixel.b, line_pixel.r + 80);
  // The right-to-left line ends at the right of the 280-pixel box.
  bool ink_right = false;
  for (std::uint32_t y = 36; y < 62; ++y)
    for (std::uint32_t x = 270; x < 292; ++x) ink_right |= at(subpixel, 320, x, y).g < 180;
  EXPECT_TRUE(ink_right);
  foundation_testing::display::expect_matches_golden(to_image(subpixel, 320, 100), "text_subpixel");

  const auto grayscale = draw_text(2);
  EXPECT_EQ(scene().subpixel_sprites().size(), 0u);
  EXPECT_GT(scene().monochrome_sprites().size(), 20u);
  foundation_testing::display::expect_matches_golden(to_image(grayscale, 320, 100), "text_grayscale");

  // Sub-pixel glyphs leave coloured fringes; grayscale ones keep the
  // near-black text's channels together.
  EXPECT_GT(differing(subpixel, grayscale, 2), 100u);
  EXPECT_GT(coloured_pixels(subpixel, 40), 20u);
  EXPECT_EQ(coloured_pixels(grayscale, 12), 0u);
}

INSTANTIATE_TEST_SUITE_P(Storage, LaidOutText, ::testing::Values(InstanceMode::Storage), mode_name);

}  // namespace
}  // namespace zeph_gpu_renderer::renderer::frame::test
