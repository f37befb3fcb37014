#pragma once

// The text element: one string of styled text as a measured leaf of the
// layout tree. It shapes the text at the width the layout offers, wraps,
// clamps and shortens it with an ellipsis when the style asks, paints the
// shaped lines at its bounds and keeps its shaped result reachable through
// a shared `TextLayout` handle that answers hit tests.
//
// An element lives for one frame; a caller that keeps a clone of its
// `TextLayout` can read the measurement as long as it holds the clone.

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "zeph/borrow_cell.hpp"
#include "zeph/element.hpp"
#include "zeph/shared_string.hpp"
#include "zeph/style/text_style.hpp"
#include "zeph/text_system/shaped_text.hpp"

namespace zeph::layout {
class MeasureHost;
}
namespace zeph::text_system {
class TextSystem;
}

namespace zeph::elements::text {

using text_system::TextRun;
using Runs = std::shared_ptr<const std::vector<TextRun>>;

// The layout node's two text-context values and the alignment the text is
// shaped with; a measurement is reused only when all of them are unchanged.
struct ShapingContext {
  // 0 unset, 1 left to right, 2 right to left (the document's direction).
  std::uint8_t direction = 0;
  // The node's bidi-mode byte, passed to shaping unchanged (5 plaintext).
  std::uint8_t bidi_mode = 0;
  friend bool operator==(const ShapingContext&, const ShapingContext&) = default;
};

// The first context value for a node's layout direction byte: 0 unset,
// 1 left to right, 2 right to left (the document's direction encoding).
std::uint8_t shaping_direction(std::uint8_t layout_direction);

struct MeasureKey {
  std::optional<std::uint64_t> line_clamp;
  std::optional<float> wrap_width;
  std::optional<float> available_width;
  ShapingContext context;
  std::uint8_t alignment = 0;
  // Floats compare exactly (a NaN width never matches).
  friend bool operator==(const MeasureKey&, const MeasureKey&) = default;
};

struct TextLayoutState {
  MeasureKey key;
  bool truncation_requested = false;
  float truncation_width = 0;
  // What was shaped: the transformed text, or the shortened one.
  std::string displayed_text;
  text_system::ShapedText shaped;
  std::uint64_t length = 0;
  geometry::Size<float> size;
  // Set by prepaint; every new measurement clears it.
  std::optional<geometry::Bounds<float>> bounds;
  float line_height = 0;
};

// A shared handle to one text's measurement. Main thread only.
class TextLayout {
 public:
  TextLayout();

  // A hit (the character under the point) or the closest index, into the
  // displayed text. A point above the text is a miss at 0.
  text_system::IndexForPosition index_for_position(geometry::Point<float> point) const;
  // The caret position before the byte at `index`, in window coordinates;
  // absent past the displayed text's end.
  std::optional<geometry::Point<float>> position_for_index(std::uint64_t index) const;
  std::string displayed_text() const;
  // The prepainted bounds; stops the program before prepaint.
  geometry::Bounds<float> bounds() const;
  float line_height() const;
  geometry::Size<float> size() const;
  std::uint64_t len() const;
  // Of the shaped text's fonts, in pixels (descent positive downward).
  float ascent() const;
  float descent() const;

  std::optional<element::LayoutId> node() const { return shared_->node; }
  void set_node(element::LayoutId node) const { shared_->node = node; }
  BorrowCell<std::optional<TextLayoutState>>& cell() const { return shared_->state; }
  bool same_as(const TextLayout& other) const { return shared_ == other.shared_; }

 private:
  struct Shared {
    BorrowCell<std::optional<TextLayoutState>> state;
    std::optional<element::LayoutId> node;
  };
  std::shared_ptr<Shared> shared_;
};

// A stretch of the text drawn with a refined style; highlights come in
// ascending order and do not overlap.
struct Highlight {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  style::TextStyleRefinement style;
};

// The run of the whole text in a text style.
TextRun run_of_style(const style::TextStyle& style, std::uint64_t length);

// The font size in logical pixels at the rem size.
float font_size_pixels(const style::TextStyle& style, float rem_size);
// The line height in logical pixels, snapped to whole device pixels with
// halves toward zero.
float snapped_line_height(const style::TextStyle& style, float font_size, float rem_size, float scale_factor);

// The result of a text transform: the new text and, for every byte offset
// of the original (its length included), the offset it lands on.
struct TransformedText {
  std::string text;
  std::vector<std::uint64_t> offsets;
};
// Full case mappings in the root locale, one character at a time;
// `Capitalize` upper-cases the first alphabetic character of every word.
TransformedText transform_text(std::string_view text, style::TextTransform transform);

// The runs of a text: the caller's runs, else runs built from the
// highlights over the style, else one run of the style. Run and highlight
// boundaries are carried through the transform's offset map, so runs still
// cover the transformed text.
// Without a transform (`offsets` null) the caller's list itself is used.
Runs build_runs(const style::TextStyle& style, std::uint64_t length, const std::optional<Runs>& runs,
                const std::optional<std::vector<Highlight>>& highlights, const std::vector<std::uint64_t>* offsets);

// The measure function of a text element's leaf: shapes the text for the
// width the layout offers, or answers the kept size when nothing it depends
// on changed and no truncation is asked for.
struct TextMeasure {
  style::TextStyle style;
  std::string text;
  Runs runs;
  float font_size = 0;
  float line_height = 0;
  TextLayout layout;
  // None: nothing can be shaped, and the text takes no room.
  std::shared_ptr<text_system::TextSystem> text_system;

  geometry::Size<float> operator()(geometry::Size<std::optional<float>> known,
                                   geometry::Size<element::AvailableSpace> space, layout::MeasureHost& host);
};

class TextElement {
 public:
  struct RequestLayoutState {};
  using PrepaintState = std::monostate;

  SharedString text;
  std::optional<Runs> runs;
  std::optional<std::vector<Highlight>> highlights;
  TextLayout layout;
  std::source_location location;

  explicit TextElement(SharedString value, std::source_location where = std::source_location::current())
      : text(std::move(value)), location(where) {}

  std::optional<window::ElementId> id() const { return std::nullopt; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);

  TextElement with_runs(Runs value) && {
    runs = std::move(value);
    return std::move(*this);
  }
  TextElement with_highlights(std::vector<Highlight> value) && {
    highlights = std::move(value);
    return std::move(*this);
  }
  operator element::AnyElement() && { return element::AnyElement::make(std::move(*this)); }  // NOLINT
};

// A styled text: the text with runs that cover it.
TextElement styled_text(SharedString text, Runs runs, std::source_location where = std::source_location::current());
// A plain text in the current text style.
TextElement text(SharedString text, std::source_location where = std::source_location::current());

}  // namespace zeph::elements::text

extern template class zeph::element::PhasedElement<zeph::elements::text::TextElement>;
