#pragma once

// Interactive text: a text element whose byte ranges answer clicks and
// whose characters report hover. Its state lives under the element's id
// across frames, so a press in one frame and its release in a later one
// make one click.
//
// The rules are plain functions over the state and the hit test's answer,
// so the pointer listeners only find the answer and call them:
// - a press on a character is remembered;
// - a release anywhere in the window ends the press; it clicks only when
//   it lands on a character of this element (so a press that ended outside
//   never turns a later, unrelated release into a click);
// - a move reports the hovered character only when it changed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "zeph/borrow_cell.hpp"
#include "zeph/element.hpp"
#include "zeph/elements/text/text.hpp"
#include "zeph/text/laid_out_text.hpp"

namespace zeph::elements::text {

struct ClickEvent {
  std::uint64_t mouse_down_index = 0;
  std::uint64_t mouse_up_index = 0;
  friend bool operator==(const ClickEvent&, const ClickEvent&) = default;
};

using ClickListener =
    std::function<void(const std::vector<zeph::text::TextRange>&, const ClickEvent&, window::Window&, app::App&)>;
using HoverListener = std::function<void(std::optional<std::uint64_t>, window::Window&, app::App&)>;

using IndexCell = std::shared_ptr<BorrowCell<std::optional<std::uint64_t>>>;

struct InteractiveTextState {
  IndexCell mouse_down_index = std::make_shared<BorrowCell<std::optional<std::uint64_t>>>();
  IndexCell hovered_index = std::make_shared<BorrowCell<std::optional<std::uint64_t>>>();
};

// A press: remembered when it is on a character. Whether it was.
bool press_text(const InteractiveTextState& state, text_system::IndexForPosition at);
// A release anywhere in the window: the pending press ends; the click, when
// the release is over the element (`over_element`) on a character and a
// press was pending.
std::optional<ClickEvent> release_text(const InteractiveTextState& state, bool over_element,
                                       text_system::IndexForPosition at);
// A move over the element: the newly hovered index (none on no character)
// when it differs from the one kept, which it replaces.
std::optional<std::optional<std::uint64_t>> hover_text(const InteractiveTextState& state,
                                                       text_system::IndexForPosition at);
// Whether the pointer shows a pointing hand: over a character inside one of
// the clickable ranges (start ≤ index < end).
bool over_clickable(const std::vector<zeph::text::TextRange>& ranges, text_system::IndexForPosition at);

class InteractiveText {
 public:
  using RequestLayoutState = TextElement::RequestLayoutState;
  using PrepaintState = std::monostate;

  window::ElementId element_id;
  TextElement text;
  std::optional<ClickListener> click_listener;
  std::vector<zeph::text::TextRange> clickable_ranges;
  std::optional<HoverListener> hover_listener;
  // The state of this frame, taken in prepaint.
  InteractiveTextState state;

  InteractiveText(window::ElementId id, TextElement value) : element_id(std::move(id)), text(std::move(value)) {}

  std::optional<window::ElementId> id() const { return element_id; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& layout_state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& layout_state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);

  InteractiveText on_click(std::vector<zeph::text::TextRange> ranges, ClickListener listener) && {
    clickable_ranges = std::move(ranges);
    click_listener = std::move(listener);
    return std::move(*this);
  }
  InteractiveText on_hover(HoverListener listener) && {
    hover_listener = std::move(listener);
    return std::move(*this);
  }
  operator element::AnyElement() && { return element::AnyElement::make(std::move(*this)); }  // NOLINT
};

}  // namespace zeph::elements::text

extern template class zeph::element::PhasedElement<zeph::elements::text::InteractiveText>;
