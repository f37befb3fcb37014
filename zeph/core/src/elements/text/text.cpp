// The text element: request layout resolves the style, transforms the text
// and registers a measured leaf; the measure function shapes (through the
// truncation search when the style asks) behind a one-entry cache; prepaint
// records the bounds and paint draws the shaped lines.

#include "zeph/elements/text/text.hpp"

#include <algorithm>
#include <limits>

#include "foundation/panic.hpp"
#include "zeph/app.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/elements/div/inline.hpp"
#include "zeph/elements/text/truncation.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/layout/snap.hpp"
#include "zeph/log.hpp"
#include "zeph/style/style.hpp"
#include "zeph/text_system.hpp"
#include "zeph/text_system/line_painting.hpp"
#include "zeph/total_order.hpp"

template class zeph::element::PhasedElement<zeph::elements::text::TextElement>;

namespace zeph::elements::text {

namespace {

constexpr const char* kNotMeasured = "measurement has not been performed";
constexpr const char* kNotPrepainted = "prepaint has not been performed";

std::uint32_t feature_tag(const SharedString& tag) {
  std::uint32_t value = 0;
  const std::string_view text = tag.view();
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0x20);
  return value;
}

// An offset of the original text carried through the transform: offsets
// past the text keep their distance from its end.
std::uint64_t mapped_offset(std::uint64_t offset, const std::vector<std::uint64_t>* offsets) {
  if (!offsets) return offset;
  const std::uint64_t last = offsets->size() - 1;
  if (offset <= last) return (*offsets)[offset];
  return offsets->back() + (offset - last);
}

const TextLayoutState& measured(const std::optional<TextLayoutState>& state) {
  if (!state) foundation::fatal(kNotMeasured);
  return *state;
}

const geometry::Bounds<float>& prepainted(const TextLayoutState& state) {
  if (!state.bounds) foundation::fatal(kNotPrepainted);
  return *state.bounds;
}

}  // namespace

geometry::Size<float> TextMeasure::operator()(geometry::Size<std::optional<float>> known,
                                              geometry::Size<layout::AvailableSpace> space, layout::MeasureHost& host) {
  std::optional<float> width = known.width;
  if (!width && space.width.is_definite()) width = space.width.value;
  std::optional<float> wrap_width;
  if (style.white_space == style::WhiteSpace::Normal && width) wrap_width = width;
  const TruncationRequest request = truncation_request(style, width);
  MeasureKey key;
  key.line_clamp = style.line_clamp;
  key.wrap_width = wrap_width;
  if (space.width.is_definite()) key.available_width = space.width.value;
  key.context = ShapingContext{shaping_direction(host.layout_direction()), host.unicode_bidi()};
  key.alignment = style.text_align;
  {
    auto state = layout.cell().borrow();
    if (!request.present && *state && !(*state)->truncation_requested && (*state)->key == key) {
      return (*state)->size;
    }
  }

  TextLayoutState next;
  next.key = key;
  next.truncation_requested = request.present;
  next.truncation_width = request.width;
  next.line_height = line_height;
  if (text_system) {
    Truncated truncated =
        truncate({text, runs, style.line_clamp, wrap_width, request, font_size, key.context}, *text_system);
    next.displayed_text = truncated.cut ? std::move(truncated.text) : text;
    text_system::ShapeTextParameters parameters;
    parameters.line_clamp = style.line_clamp;
    parameters.wrap_width = wrap_width;
    parameters.available_width = key.available_width;
    parameters.alignment = style.text_align;
    parameters.direction = key.context.direction;
    parameters.bidi_mode = key.context.bidi_mode;
    next.shaped = text_system->shape_text(next.displayed_text, *truncated.runs, parameters, font_size);
  } else {
    // Without a text system nothing can be shaped: the text takes no room.
    next.displayed_text = text;
  }
  next.length = next.shaped.len();
  const float natural = next.shaped.natural_width();
  const float limit = next.shaped.wrap_width().value_or(std::numeric_limits<float>::max());
  next.size = {total_min(natural, limit), static_cast<float>(next.shaped.line_count()) * line_height};
  const geometry::Size<float> size = next.size;
  *layout.cell().borrow_mut() = std::move(next);
  return size;
}

std::uint8_t shaping_direction(std::uint8_t layout_direction) {
  switch (layout_direction) {
    case layout::kLeftToRight: return 1;
    case layout::kRightToLeft: return 2;
    default: return 0;
  }
}

TextLayout::TextLayout() : shared_(std::make_shared<Shared>()) {}

text_system::IndexForPosition TextLayout::index_for_position(geometry::Point<float> point) const {
  auto state = cell().borrow();
  const TextLayoutState& s = measured(*state);
  const geometry::Bounds<float>& bounds = prepainted(s);
  if (total_less(point.y, bounds.origin.y)) return {false, 0};
  return s.shaped.index_for_position({point.x - bounds.origin.x, point.y - bounds.origin.y}, s.line_height);
}

std::optional<geometry::Point<float>> TextLayout::position_for_index(std::uint64_t index) const {
  auto state = cell().borrow();
  const TextLayoutState& s = measured(*state);
  const geometry::Bounds<float>& bounds = prepainted(s);
  if (index > s.length) return std::nullopt;
  std::optional<geometry::Point<float>> position = s.shaped.position_for_index(index, s.line_height);
  if (position) *position = {position->x + bounds.origin.x, position->y + bounds.origin.y};
  return position;
}

std::string TextLayout::displayed_text() const {
  return measured(*cell().borrow()).displayed_text;
}
geometry::Bounds<float> TextLayout::bounds() const {
  return prepainted(measured(*cell().borrow()));
}
float TextLayout::line_height() const {
  return measured(*cell().borrow()).line_height;
}
geometry::Size<float> TextLayout::size() const {
  return measured(*cell().borrow()).size;
}
std::uint64_t TextLayout::len() const {
  return measured(*cell().borrow()).length;
}
float TextLayout::ascent() const {
  return measured(*cell().borrow()).shaped.ascent();
}
float TextLayout::descent() const {
  return measured(*cell().borrow()).shaped.descent();
}

TextRun run_of_style(const style::TextStyle& style, std::uint64_t length) {
  TextRun run;
  run.length = length;
  run.shaping.font.family = style.font_family.str();
  if (style.font_features) {
    for (const style::FontFeature& feature : *style.font_features) {
      run.shaping.font.features.push_back({feature_tag(feature.tag), feature.value});
    }
  }
  if (style.font_fallbacks) {
    std::vector<std::string> fallbacks;
    for (const SharedString& family : *style.font_fallbacks) fallbacks.push_back(family.str());
    run.shaping.font.fallbacks = std::move(fallbacks);
  }
  run.shaping.font.weight = style.font_weight;
  run.shaping.font.style = static_cast<text_system::FontStyle>(style.font_style);
  run.paint.color = style.color;
  run.paint.background = style.background_color;
  run.paint.underline = style.underline;
  run.paint.strikethrough = style.strikethrough;
  return run;
}

float font_size_pixels(const style::TextStyle& style, float rem_size) {
  return style.font_size.to_pixels(rem_size);
}

float snapped_line_height(const style::TextStyle& style, float font_size, float rem_size, float scale_factor) {
  const float height = style.line_height.kind == style::DefiniteLength::Kind::Fraction
                           ? style.line_height.fraction * font_size
                           : style.line_height.absolute.to_pixels(rem_size);
  return layout::snap_device_pixels(height * scale_factor) / scale_factor;
}

Runs build_runs(const style::TextStyle& style, std::uint64_t length, const std::optional<Runs>& runs,
                const std::optional<std::vector<Highlight>>& highlights, const std::vector<std::uint64_t>* offsets) {
  if (runs && *runs) {
    if (!offsets) return *runs;
    std::vector<TextRun> mapped;
    mapped.reserve((*runs)->size());
    std::uint64_t start = 0;
    std::uint64_t mapped_start = 0;
    for (const TextRun& run : **runs) {
      const std::uint64_t end = start + run.length;
      const std::uint64_t mapped_end = std::max(mapped_start, mapped_offset(end, offsets));
      TextRun moved = run;
      moved.length = mapped_end - mapped_start;
      mapped.push_back(std::move(moved));
      start = end;
      mapped_start = mapped_end;
    }
    return std::make_shared<const std::vector<TextRun>>(std::move(mapped));
  }
  std::vector<TextRun> built;
  if (highlights) {
    std::uint64_t cursor = 0;
    for (const Highlight& highlight : *highlights) {
      const std::uint64_t start = mapped_offset(highlight.start, offsets);
      const std::uint64_t end = mapped_offset(highlight.end, offsets);
      if (cursor < start) built.push_back(run_of_style(style, start - cursor));
      style::TextStyle refined = style;
      highlight.style.refine(refined);
      built.push_back(run_of_style(refined, end < start ? 0 : end - start));
      cursor = end;
    }
    if (cursor < length) built.push_back(run_of_style(style, length - cursor));
  } else {
    built.push_back(run_of_style(style, length));
  }
  return std::make_shared<const std::vector<TextRun>>(std::move(built));
}

std::pair<element::LayoutId, TextElement::RequestLayoutState> TextElement::request_layout(
    const window::GlobalElementId*, window::Window& window, app::App& app) {
  const style::TextStyle style = window.current_text_style();
  const bool transforms =
      style.text_transform != style::TextTransform::None && static_cast<std::uint8_t>(style.text_transform) != 255;
  std::optional<TransformedText> transformed;
  if (transforms) transformed = transform_text(text.view(), style.text_transform);
  SharedString shown = transformed ? SharedString(transformed->text) : text;

  const float rem_size = window.current_rem_size();
  const float font_size = font_size_pixels(style, rem_size);
  const float line_height = snapped_line_height(style, font_size, rem_size, window.scale_factor);
  Runs shared_runs = build_runs(style, shown.size(), runs, highlights, transformed ? &transformed->offsets : nullptr);

  const element::LayoutId node = window.layout_engine_ref().request_measured_layout(
      style::Style{}, rem_size, window.scale_factor,
      TextMeasure{style, shown.str(), shared_runs, font_size, line_height, layout, app.text_system()});
  // An enclosing block takes the text into its paragraph.
  (void)div::register_inline_item(window, node, div::TextItem{shown, std::move(shared_runs), 0});
  layout.set_node(node);
  return {node, RequestLayoutState{}};
}

TextElement::PrepaintState TextElement::prepaint(const window::GlobalElementId*, element::Bounds bounds,
                                                 RequestLayoutState&, window::Window& window, app::App&) {
  // Inside an inline formatting context the paragraph's owner shapes and
  // paints the text.
  if (window.draw_context.fragments) return {};
  if (const std::optional<element::LayoutId> node = layout.node()) bounds = window.layout_bounds(*node);
  auto state = layout.cell().borrow_mut();
  if (!*state) foundation::fatal(std::string(kNotMeasured) + " on " + text.str());
  (*state)->bounds = bounds;
  return {};
}

void TextElement::paint(const window::GlobalElementId*, element::Bounds, RequestLayoutState&, PrepaintState&,
                        window::Window& window, app::App& app) {
  if (window.draw_context.fragments) return;
  auto state = layout.cell().borrow();
  if (!*state) foundation::fatal(std::string(kNotMeasured) + " on " + text.str());
  const TextLayoutState& s = **state;
  if (!s.bounds) foundation::fatal(std::string(kNotPrepainted) + " on " + text.str());
  const std::shared_ptr<text_system::TextSystem>& text_system = app.text_system();
  if (!text_system || !s.shaped.layout()) return;
  const zeph::text::LineRunLayout& lines = *s.shaped.layout();
  for (bool pass : {false, true}) {
    auto painted = text_system::line::paint_aligned_lines(lines, text_system::line::LineAlignment::Left,
                                                          s.shaped.wrap_width(), lines.lines, pass, s.bounds->origin,
                                                          s.line_height, window, *text_system);
    if (!painted) log_error_with_location(painted.error().full_text(), location);
  }
}

TextElement styled_text(SharedString value, Runs runs, std::source_location where) {
  return TextElement(std::move(value), where).with_runs(std::move(runs));
}

TextElement text(SharedString value, std::source_location where) {
  return TextElement(std::move(value), where);
}

}  // namespace zeph::elements::text
