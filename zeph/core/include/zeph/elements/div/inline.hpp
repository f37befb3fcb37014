#pragma once

// The inline formatting context of a block div: its text and inline
// children flow together into anonymous paragraphs (measured leaves that
// lay their stretch out in lines at the width the engine offers), atomic
// inline boxes sit on those lines, block-level children start new blocks
// between them, and absolutely placed children stay out of the flow.
//
// Request layout collects the children into paragraphs; each paragraph's
// measure keeps one entry of the last layout; prepaint gives every inline
// element its place (bounds and one fragment per line piece); paint draws
// the paragraphs.

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zeph/borrow_cell.hpp"
#include "zeph/geometry.hpp"
#include "zeph/layout/engine/style.hpp"
#include "zeph/layout/engine/tree.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/shared_string.hpp"
#include "zeph/style/text_style.hpp"
#include "zeph/text/document.hpp"
#include "zeph_scheduler/small_vec.hpp"

namespace zeph::window {
class Window;
}
namespace zeph::app {
class App;
}
namespace zeph::style {
struct Style;
}
namespace zeph::text {
struct PositionedTextLayout;
}
namespace zeph::elements::text {
struct Candidate;
}

namespace zeph::elements::div {

using layout::LayoutId;
using TextRun = zeph::text::DocumentRun;
using Runs = std::shared_ptr<const std::vector<TextRun>>;

// ---- Inline items: what an element registers for its node so that an
// enclosing block collects it into its lines.

// A text's leaf: the text moves into the paragraph.
struct TextItem {
  SharedString text;
  Runs runs;
  // Carried unchanged.
  std::uint64_t attributes = 0;
};
// An inline element inside a block context: its children are collected in
// its place.
struct InlineContainerItem {
  SmallVec<LayoutId, 2> children;
};
// An element that lays itself out and is placed whole.
struct AtomicMarker {};
using InlineItem = std::variant<TextItem, InlineContainerItem, AtomicMarker>;

// Registers the item for the node (shared with the engine's table); false
// without a layout engine. A text item gives the node its text direction.
bool register_inline_item(window::Window& window, LayoutId node, InlineItem item);

// ---- Inline content

// The part of a paragraph one element covers (its text and its atomic
// boxes), with its direction record's resolved direction and bidi mode.
struct InlineNodeRange {
  layout::DirectionCell resolved_direction;
  LayoutId node;
  std::uint64_t text_start = 0;
  std::uint64_t text_end = 0;
  std::uint64_t box_start = 0;
  std::uint64_t box_end = 0;
  std::uint8_t bidi_mode = 0;
};

// An atomic inline box: its index, where it sits in the text, its size in
// logical pixels and its alignment byte.
struct InlineBox {
  std::uint64_t index = 0;
  std::uint64_t text_offset = 0;
  geometry::Size<float> size;
  std::uint8_t align = 0;
};

// One text child's stretch of the paragraph.
struct TextLeaf {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  float font_size = 0;
  float line_height = 0;
};

struct InlineContent {
  std::string text;
  std::vector<TextRun> runs;
  std::vector<TextLeaf> leaves;
  std::vector<InlineBox> boxes;
  std::vector<LayoutId> box_nodes;
  // One per element that covers part of the flow, in the order met.
  std::vector<InlineNodeRange> spans;
};

// ---- Paragraph measurement

struct BidiEntry {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint8_t bidi_mode = 0;
  std::uint8_t direction = 0;
  friend bool operator==(const BidiEntry&, const BidiEntry&) = default;
};
using BidiList = SmallVec<BidiEntry, 4>;

// Every input of a measurement; floats compare exactly.
struct ParagraphKey {
  std::optional<std::uint64_t> line_clamp;
  std::optional<float> wrap_width;
  std::optional<float> definite_width;
  // 0 from the text, 1 left to right, 2 right to left.
  std::uint8_t base_direction = 0;
  std::uint8_t text_align = 0;
  std::uint8_t div_bidi_mode = 0;
  BidiList bidi;
  std::optional<float> truncation_width;
  friend bool operator==(const ParagraphKey&, const ParagraphKey&) = default;
};

struct ParagraphLayout {
  ParagraphKey key;
  std::shared_ptr<const zeph::text::PositionedTextLayout> layout;
  // What was laid out: the paragraph's content, or a shortened one.
  std::shared_ptr<const InlineContent> content;
  geometry::Size<float> size;
};

// One entry, shared by the paragraph's measure function and its painter.
using ParagraphCache = std::shared_ptr<BorrowCell<std::optional<ParagraphLayout>>>;

struct ParagraphMeasureState {
  std::shared_ptr<const InlineContent> content;
  float font_size = 0;
  float line_height = 0;
  bool no_wrap = false;
  std::optional<std::uint64_t> line_clamp;
  std::optional<style::TextOverflow> text_overflow;
  std::uint8_t text_align = 0;
  std::uint8_t div_bidi_mode = 0;
  ParagraphCache cache = std::make_shared<BorrowCell<std::optional<ParagraphLayout>>>();
};

// The measure function of a paragraph's leaf; a cache borrowed meanwhile
// stops the program.
geometry::Size<float> measure_paragraph(ParagraphMeasureState& state, geometry::Size<std::optional<float>> known,
                                        geometry::Size<layout::AvailableSpace> space, layout::MeasureHost& host);

// ---- Collection

struct ParagraphRecord {
  LayoutId node;
  ParagraphCache cache;
  // What was collected into the paragraph (its boxes and element ranges).
  std::shared_ptr<const InlineContent> content;
};

// What the div keeps of its inline formatting context for prepaint and
// paint.
struct InlineLayoutState {
  std::vector<ParagraphRecord> paragraphs;
  // Every inline element met (text leaves and inline containers), in
  // document order, so a container comes before what it holds.
  std::vector<LayoutId> inline_nodes;
};

struct InlineContentBuilder {
  window::Window& window;
  app::App& app;
  InlineContent pending;
  std::vector<LayoutId> flow_nodes;
  std::vector<LayoutId> open_inline;
  std::unordered_map<std::uint64_t, std::size_t> range_index;
  std::vector<LayoutId> children;
  std::vector<ParagraphRecord> paragraphs;
  style::TextStyle root_text_style;
  std::uint8_t node_bidi_mode = 0;
};

// Collects the div's children into paragraphs and requests the div's node
// over its block-level children, paragraphs and absolute children.
std::pair<LayoutId, InlineLayoutState> request_inline_layout(const style::Style& style,
                                                             std::span<const LayoutId> children, window::Window& window,
                                                             app::App& app);
// Adds one child to the builder.
void collect_child(InlineContentBuilder& builder, LayoutId child);
// Opens the element's range, or grows it to what was collected so far.
void register_node_range(InlineContentBuilder& builder, LayoutId node, std::uint64_t text_start,
                         std::uint64_t first_box);
// Turns the pending content into a paragraph leaf; nothing when there is
// neither text nor a box.
void flush_paragraph(InlineContentBuilder& builder);

// ---- Prepaint and paint

// Places every inline element of the context: atomic boxes get their
// rectangles, inline elements their fragments and their union as bounds
// (the div's origin with no size when they have none).
void place_inline_elements(const InlineLayoutState& state, geometry::Point<float> div_origin, window::Window& window);
// Paints every measured paragraph in its two passes; failures are logged
// with `location` and painting goes on.
void paint_paragraphs(const InlineLayoutState& state, window::Window& window, app::App& app,
                      std::source_location location = std::source_location::current());

// The inline content of a truncation candidate: its text and runs, and the
// full content's leaves and spans mapped into it, each piece limited to the
// candidate's text and moved back to a character boundary; no boxes.
InlineContent candidate_inline_content(const InlineContent& full, const elements::text::Candidate& candidate);

}  // namespace zeph::elements::div
