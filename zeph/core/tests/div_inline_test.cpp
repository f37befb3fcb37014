// The inline formatting context of a block div: what its children become,
// the paragraphs' measure cache and truncation, the inline elements'
// fragments, and a right-to-left element inside a left-to-right paragraph.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/recording_native_window.hpp"
#include "support/text_fixture.hpp"
#include "zeph/elements/canvas.hpp"
#include "zeph/elements/div/div.hpp"
#include "zeph/elements/div/inline.hpp"
#include "zeph/elements/text/text.hpp"
#include "zeph/elements/text/truncation.hpp"
#include "zeph/text/line_run_layout.hpp"
#include "zeph/window/frame_request.hpp"

namespace zeph::elements::div {
namespace {

using element::AnyElement;
using element::AvailableSpace;
using elements::text::text;
using testing::FakeMeasureHost;
using testing::TextFixture;

style::StyleRefinement with_display(style::Display display) {
  style::StyleRefinement refinement;
  refinement.display = display;
  return refinement;
}

Div inline_div() {
  return div().style(with_display(style::Display::Inline));
}
Div inline_box(float width, float height) {
  return div()
      .style(with_display(style::Display::InlineFlex))
      .size(style::Length::pixels(width), style::Length::pixels(height));
}
Div block_box() {
  return div().size(style::Length::pixels(20), style::Length::pixels(10));
}
Div absolute_box() {
  style::StyleRefinement refinement;
  refinement.position = style::Position::Absolute;
  return div().style(refinement).size(style::Length::pixels(5), style::Length::pixels(5));
}

element::PhasedElement<Div>& phased(const AnyElement& element) {
  return *static_cast<element::PhasedElement<Div>*>(element.record().get());
}
LayoutId node_of(const AnyElement& element) {
  const auto& record = *static_cast<const element::PhasedElement<Div>*>(element.record().get());
  return std::get<element::PhasedElement<Div>::LayoutRequested>(record.phase_record()).node;
}
const InlineLayoutState& inline_state(const AnyElement& element) {
  return *std::get<element::PhasedElement<Div>::LayoutRequested>(phased(element).phase_record()).state.inline_layout;
}

using DivInlineTest = TextFixture;

TEST_F(DivInlineTest, ChildrenBecomeParagraphsBlocksAndAbsoluteBoxes) {
  cell->update([&](app::App& app) {
    auto window = testing::make_window(app);
    auto children_of = [&](const AnyElement& element) {
      const auto span = window->layout_engine_ref().tree().children(node_of(element));
      return std::vector<LayoutId>(span.begin(), span.end());
    };

    // Text alone: one paragraph, the div's only engine child.
    AnyElement alone = AnyElement::make(div().child(text("alone")));
    (void)alone.request_layout(*window, app);
    ASSERT_EQ(inline_state(alone).paragraphs.size(), 1u);
    EXPECT_EQ(children_of(alone), std::vector<LayoutId>{inline_state(alone).paragraphs[0].node});

    // Block children alone: no paragraph.
    AnyElement blocks = AnyElement::make(div().child(block_box()).child(block_box()));
    (void)blocks.request_layout(*window, app);
    EXPECT_TRUE(inline_state(blocks).paragraphs.empty());
    EXPECT_EQ(children_of(blocks).size(), 2u);

    // Text, block, text: paragraph, block, paragraph.
    AnyElement block = AnyElement::make(block_box());
    AnyElement split = AnyElement::make(div().child(text("before")).child(block).child(text("after")));
    (void)split.request_layout(*window, app);
    const InlineLayoutState& three = inline_state(split);
    ASSERT_EQ(three.paragraphs.size(), 2u);
    EXPECT_EQ(children_of(split),
              (std::vector<LayoutId>{three.paragraphs[0].node, node_of(block), three.paragraphs[1].node}));

    // An absolute child between two texts stays a child, before the one
    // paragraph that holds both texts; a hidden child is left out.
    AnyElement absolute = AnyElement::make(absolute_box());
    AnyElement mixed =
        AnyElement::make(div().child(text("one ")).child(absolute).child(div().hidden()).child(text("two")));
    (void)mixed.request_layout(*window, app);
    const InlineLayoutState& joined = inline_state(mixed);
    ASSERT_EQ(joined.paragraphs.size(), 1u);
    EXPECT_EQ(children_of(mixed), (std::vector<LayoutId>{node_of(absolute), joined.paragraphs[0].node}));
    EXPECT_EQ(joined.paragraphs[0].content->text, "one two");

    // An inline element with text and an inline-flex box covers both; the
    // box sits at the text length before it.
    AnyElement link = AnyElement::make(inline_div().child(text("see ")).child(inline_box(30, 12)));
    AnyElement paragraph = AnyElement::make(div().child(text("Please ")).child(link).child(text("now")));
    (void)paragraph.request_layout(*window, app);
    const InlineContent& content = *inline_state(paragraph).paragraphs.at(0).content;
    EXPECT_EQ(content.text, "Please see now");
    ASSERT_EQ(content.boxes.size(), 1u);
    EXPECT_EQ(content.boxes[0].text_offset, 11u);
    EXPECT_EQ(content.boxes[0].size, (geometry::Size<float>{30, 12}));
    const auto range = std::find_if(content.spans.begin(), content.spans.end(),
                                    [&](const InlineNodeRange& r) { return r.node == node_of(link); });
    ASSERT_NE(range, content.spans.end());
    EXPECT_EQ(range->text_start, 7u);
    EXPECT_EQ(range->text_end, 11u);
    EXPECT_EQ(range->box_start, 0u);
    EXPECT_EQ(range->box_end, 1u);
  });
}

struct ParagraphTest : TextFixture {
  ParagraphMeasureState paragraph(std::string text, std::vector<InlineNodeRange> spans = {}) {
    InlineContent content;
    zeph::text::DocumentRun run;
    run.length = text.size();
    run.shaping.font.family = "DejaVu Sans";
    content.runs = {run};
    content.leaves = {{0, text.size(), 16, 20}};
    content.text = std::move(text);
    content.spans = std::move(spans);
    ParagraphMeasureState state;
    state.content = std::make_shared<const InlineContent>(std::move(content));
    state.font_size = 16;
    state.line_height = 20;
    return state;
  }
  geometry::Size<float> measure(ParagraphMeasureState& state, std::optional<float> width) {
    return cell->update([&](app::App& app) {
      auto window = testing::make_window(app);
      FakeMeasureHost host(*window, app);
      host.direction = layout::kLeftToRight;
      const geometry::Size<AvailableSpace> space{
          width ? AvailableSpace::definite(*width) : AvailableSpace::max_content(), AvailableSpace::max_content()};
      return measure_paragraph(state, {}, space, host);
    });
  }
  int layouts() const { return counting->inline_documents.load(); }
};

TEST_F(ParagraphTest, MeasuresOnceForTheSameInputs) {
  layout::DirectionCell direction(layout::kLeftToRight);
  ParagraphMeasureState state =
      paragraph("Hello world", {InlineNodeRange{direction, LayoutId{}, 6, 11, 0, 0, /*isolate*/ 2}});
  const int before = layouts();
  (void)measure(state, 100.0f);
  (void)measure(state, 100.0f);
  EXPECT_EQ(layouts() - before, 1);
  (void)measure(state, std::nextafter(100.0f, 200.0f));
  EXPECT_EQ(layouts() - before, 2);
  // The inline element's direction flips: laid out again.
  direction.set(layout::kRightToLeft);
  (void)measure(state, std::nextafter(100.0f, 200.0f));
  EXPECT_EQ(layouts() - before, 3);
}

TEST_F(ParagraphTest, TruncatesOnlyBeyondTheTolerance) {
  ParagraphMeasureState probe = paragraph("Hello, world");
  const float natural = measure(probe, std::nullopt).width;
  struct Case {
    float width;
    bool cut;
  };
  for (const Case& c : {Case{natural - 0.005f, false}, Case{natural - 0.02f, true}}) {
    ParagraphMeasureState state = paragraph("Hello, world");
    state.no_wrap = true;
    state.text_overflow = style::TextOverflow{0, "\u2026"};
    (void)measure(state, c.width);
    const auto cached = state.cache->borrow();
    ASSERT_TRUE(cached->has_value());
    EXPECT_EQ((*cached)->content->text != "Hello, world", c.cut) << c.width;
  }
  // A clamp of 0 allows one line: the text is cut to it.
  ParagraphMeasureState clamped = paragraph("Hello, world and more");
  clamped.line_clamp = 0;
  clamped.text_overflow = style::TextOverflow{0, "\u2026"};
  EXPECT_EQ(measure(clamped, natural * 0.8f).height, 20.0f);
}

TEST(CandidateInlineContent, MapsLeavesAndSpansIntoTheCandidate) {
  InlineContent full;
  full.text = "abcdefghij";
  zeph::text::DocumentRun run;
  run.length = 10;
  full.runs = {run};
  full.leaves = {{0, 3, 16, 20}, {3, 10, 16, 20}};
  layout::DirectionCell cell;
  full.spans = {InlineNodeRange{cell, LayoutId{1}, 0, 3, 0, 0, 0}, InlineNodeRange{cell, LayoutId{2}, 3, 10, 2, 3, 0},
                InlineNodeRange{cell, LayoutId{3}, 5, 7, 0, 0, 0}};
  const auto boundaries = elements::text::grapheme_boundaries(full.text);

  // Middle keeping 5 ("abcd…j"): the second leaf reaches from the kept
  // start into the kept end and holds the ellipsis' style byte (3): three
  // adjacent leaves.
  const auto middle = elements::text::make_candidate(full.text, full.runs, boundaries, 5,
                                                     elements::text::TruncationMode::Middle, "\u2026");
  const InlineContent cut = candidate_inline_content(full, middle);
  EXPECT_EQ(cut.text, "abcd\u2026j");
  ASSERT_EQ(cut.leaves.size(), 4u);
  EXPECT_EQ(cut.leaves[0].end, 3u);
  EXPECT_EQ((std::pair(cut.leaves[1].start, cut.leaves[1].end)), (std::pair<std::uint64_t, std::uint64_t>(3, 4)));
  EXPECT_EQ((std::pair(cut.leaves[2].start, cut.leaves[2].end)), (std::pair<std::uint64_t, std::uint64_t>(4, 7)));
  EXPECT_EQ((std::pair(cut.leaves[3].start, cut.leaves[3].end)), (std::pair<std::uint64_t, std::uint64_t>(7, 8)));
  // The span over removed text only disappears; every span has no boxes.
  EXPECT_TRUE(std::none_of(cut.spans.begin(), cut.spans.end(), [](const auto& s) { return s.node == LayoutId{3}; }));
  for (const InlineNodeRange& span : cut.spans)
    EXPECT_EQ((std::pair(span.box_start, span.box_end)), (std::pair<std::uint64_t, std::uint64_t>(0, 0)));
  EXPECT_TRUE(cut.boxes.empty());

  // End cut exactly at the start of the second leaf: it holds only the
  // ellipsis; nothing after it remains.
  const auto end = elements::text::make_candidate(full.text, full.runs, boundaries, 3,
                                                  elements::text::TruncationMode::End, "\u2026");
  const InlineContent at_leaf = candidate_inline_content(full, end);
  EXPECT_EQ(at_leaf.text, "abc\u2026");
  ASSERT_EQ(at_leaf.leaves.size(), 2u);
  EXPECT_EQ((std::pair(at_leaf.leaves[1].start, at_leaf.leaves[1].end)),
            (std::pair<std::uint64_t, std::uint64_t>(3, 6)));
}

struct FragmentTest : TextFixture {
  // Lays the div out at `width` and prepaints it at the origin.
  void lay_out(AnyElement& root, float width, window::Window& window, app::App& app) {
    root.prepaint_as_root({0, 0}, {AvailableSpace::definite(width), AvailableSpace::definite(400)}, window, app);
  }
};

TEST_F(FragmentTest, ALinkWrappingOverTwoLinesGetsTwoFragments) {
  cell->update([&](app::App& app) {
    auto window = testing::make_window(app);
    AnyElement link = AnyElement::make(inline_div().child(text("documentation pages")));
    AnyElement root = AnyElement::make(div().child(text("Read the ")).child(link).child(text(" now")));
    (void)root.request_layout(*window, app);
    const LayoutId link_node = node_of(link);
    lay_out(root, 150, *window, app);
    const window::FragmentList fragments = window->inline_fragments(link_node);
    ASSERT_NE(fragments, nullptr);
    ASSERT_EQ(fragments->size(), 2u);
    const geometry::Bounds<float> bounds = window->layout_bounds(link_node);
    const auto& first = (*fragments)[0];
    const auto& second = (*fragments)[1];
    EXPECT_LT(first.origin.y, second.origin.y);
    EXPECT_EQ(bounds.origin.y, first.origin.y);
    EXPECT_EQ(bounds.origin.x, std::min(first.origin.x, second.origin.x));
    EXPECT_EQ(bounds.origin.y + bounds.size.height, second.origin.y + second.size.height);
    for (const auto& f : *fragments) EXPECT_EQ(f.origin.x, std::round(f.origin.x));
  });
}

TEST_F(FragmentTest, AnAtomicBoxIsPlacedAndJoinsItsParentsFragments) {
  cell->update([&](app::App& app) {
    auto window = testing::make_window(app);
    AnyElement box = AnyElement::make(inline_box(30, 12));
    AnyElement link = AnyElement::make(inline_div().child(text("see ")).child(box));
    AnyElement root = AnyElement::make(div().child(text("Please ")).child(link));
    (void)root.request_layout(*window, app);
    const LayoutId box_node = node_of(box);
    const LayoutId link_node = node_of(link);
    lay_out(root, 400, *window, app);
    const geometry::Bounds<float> placed = window->layout_bounds(box_node);
    EXPECT_EQ(placed.size, (geometry::Size<float>{30, 12}));
    const window::FragmentList fragments = window->inline_fragments(link_node);
    ASSERT_NE(fragments, nullptr);
    const geometry::Bounds<float> link_bounds = window->layout_bounds(link_node);
    EXPECT_LE(link_bounds.origin.x, placed.origin.x);
    EXPECT_GE(link_bounds.origin.x + link_bounds.size.width, placed.origin.x + placed.size.width);
  });
}

TEST_F(FragmentTest, FragmentsMergeOnlyAlongOneLineOfOneHeight) {
  cell->update([&](app::App& app) {
    auto window = testing::make_window(app);
    // An unmeasured paragraph: its elements sit at the div's origin, empty.
    InlineLayoutState state;
    const LayoutId leaf = window->request_layout_node(style::Style{}, {}, app);
    state.inline_nodes = {leaf};
    ParagraphRecord unmeasured{window->request_layout_node(style::Style{}, {}, app),
                               std::make_shared<BorrowCell<std::optional<ParagraphLayout>>>(), nullptr};
    state.paragraphs = {unmeasured};
    window->compute_layout(unmeasured.node, {AvailableSpace::definite(100), AvailableSpace::definite(100)}, app);
    place_inline_elements(state, {7, 9}, *window);
    EXPECT_EQ(window->layout_bounds(leaf), (geometry::Bounds<float>{{7, 9}, {0, 0}}));
    ASSERT_NE(window->inline_fragments(leaf), nullptr);
    EXPECT_TRUE(window->inline_fragments(leaf)->empty());
  });
}

// A Hebrew element inside an English paragraph: its direction decides
// whether its Latin word comes after its Hebrew one or before it.
TEST_F(FragmentTest, ARightToLeftElementChangesTheParagraph) {
  auto first_word_x = [&](style::Direction dir) {
    return cell->update([&](app::App& app) {
      auto window = testing::make_window(app);
      style::StyleRefinement refinement = with_display(style::Display::Inline);
      refinement.direction = dir;
      AnyElement hebrew = AnyElement::make(div().style(refinement).child(text("\u05E9\u05DC\u05D5\u05DD abc")));
      AnyElement root = AnyElement::make(div().child(text("Hello ")).child(hebrew).child(text(" world")));
      (void)root.request_layout(*window, app);
      const InlineLayoutState state = inline_state(root);
      lay_out(root, 600, *window, app);
      auto cached = state.paragraphs.at(0).cache->borrow();
      const zeph::text::PositionedTextLayout& laid = *(*cached)->layout;
      const std::vector<zeph::text::TextRange> word{{6, 14}};
      return laid.runs->laid_out->ranges_line_boxes(word).at(0).at(0).bounds.origin.x;
    });
  };
  EXPECT_NE(first_word_x(style::Direction::Ltr), first_word_x(style::Direction::Rtl));
}

// Whole frames through the window's draw: a paragraph with a link and a
// truncating label in a column, drawn twice, place the label the same way
// each time.
TEST_F(DivInlineTest, ParagraphsAndLabelsDrawFrameAfterFrame) {
  auto native = std::make_shared<testing::RecordingNativeWindow>();
  std::optional<window::FrameRequestHandler> handler;
  std::vector<geometry::Bounds<float>> label_bounds;
  cell->update([&](app::App& app) {
    auto window = testing::make_window(app);
    window->platform_window = native;
    window->root_view->render = [&](window::Window&, app::App&) {
      style::TextStyleRefinement overflow;
      overflow.text_overflow = style::TextOverflow{0, "\u2026"};
      overflow.white_space = style::WhiteSpace::NoWrap;
      style::StyleRefinement column;
      column.text = overflow;
      elements::text::TextElement label = text("A label much too long for its column");
      const elements::text::TextLayout layout = label.layout;
      AnyElement paragraph = AnyElement::make(
          div().child(text("Read the ")).child(inline_div().child(text("guide"))).child(text(" first.")));
      AnyElement labels = AnyElement::make(div()
                                               .flex_col()
                                               .style(column)
                                               .size(style::Length::pixels(100), style::Length::automatic())
                                               .child(std::move(label)));
      // Paints after the label: records where the label's layout says it is.
      auto probe = elements::canvas::canvas<int>(
          [](const element::Bounds&, window::Window&, app::App&) { return 0; },
          [layout, &label_bounds](const element::Bounds&, int, window::Window&, app::App&) {
            label_bounds.push_back(layout.bounds());
          });
      return AnyElement::make(
          div().flex_col().child(paragraph).child(labels).child(static_cast<AnyElement>(std::move(probe))));
    };
    handler = window::FrameRequestHandler::for_window(*window, {}, app.to_async(), std::nullopt);
    const window::WindowId id = app.insert_window(std::move(window));
    handler->window = window::AnyWindowHandle{id, {}};
  });
  window::handle_frame_request(*handler, false, true);
  window::handle_frame_request(*handler, false, true);
  ASSERT_EQ(label_bounds.size(), 2u);
  EXPECT_EQ(label_bounds[0], label_bounds[1]);
  EXPECT_LE(label_bounds[0].size.width, 100.01f);
}

}  // namespace
}  // namespace zeph::elements::div
