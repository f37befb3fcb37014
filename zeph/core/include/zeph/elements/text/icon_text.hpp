#pragma once

// Icons placed by a character of a text: a trailing icon just after the
// text's end, raised above the baseline (the external-link arrow), and an
// icon centred in a gap inside a paragraph (a menu icon where translated
// text had a marker). Both keep their text element's `TextLayout` and place
// the icon in prepaint from its caret position. The icon is laid out as a
// root of its own, so it takes no room in the text's flow.

#include <cstdint>
#include <optional>
#include <utility>

#include "zeph/element.hpp"
#include "zeph/elements/text/text.hpp"

namespace zeph::elements::text {

struct IconTextLayoutState {
  element::LayoutId node;
};

class TrailingIconText {
 public:
  using RequestLayoutState = IconTextLayoutState;
  using PrepaintState = std::monostate;

  element::AnyElement text_child;
  element::AnyElement icon_child;
  TextLayout layout;
  std::uint64_t anchor = 0;
  float icon_size = 0;

  std::optional<window::ElementId> id() const { return std::nullopt; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);
  operator element::AnyElement() && { return element::AnyElement::make(std::move(*this)); }  // NOLINT
};

class InlineIconText {
 public:
  using RequestLayoutState = IconTextLayoutState;
  using PrepaintState = std::monostate;

  element::AnyElement icon_child;
  // None: the element prepaints and paints nothing.
  std::optional<element::AnyElement> text_child;
  TextLayout layout;
  std::uint64_t anchor = 0;
  float gap_width = 0;
  float icon_size = 0;

  std::optional<window::ElementId> id() const { return std::nullopt; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);
  operator element::AnyElement() && { return element::AnyElement::make(std::move(*this)); }  // NOLINT
};

// The text with the icon after its end, `icon_size` pixels.
TrailingIconText trailing_icon_text(TextElement text, element::AnyElement icon, float icon_size);

// Where the trailing icon's top-left goes for a caret at `caret` on a line
// of `line_height` with the fonts' ascent and descent.
geometry::Point<float> trailing_icon_target(geometry::Point<float> caret, float line_height, float ascent,
                                            float descent, float icon_size);

}  // namespace zeph::elements::text

extern template class zeph::element::PhasedElement<zeph::elements::text::TrailingIconText>;
extern template class zeph::element::PhasedElement<zeph::elements::text::InlineIconText>;
