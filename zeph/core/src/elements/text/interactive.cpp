// Interactive text: the press, release and hover rules, and the element
// that keeps their state under its id around its text element.

#include "zeph/elements/text/interactive.hpp"

#include "zeph/app.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/window/element_state.hpp"

template class zeph::element::PhasedElement<zeph::elements::text::InteractiveText>;

namespace zeph::elements::text {

bool press_text(const InteractiveTextState& state, text_system::IndexForPosition at) {
  if (!at.hit) return false;
  *state.mouse_down_index->borrow_mut() = at.index;
  return true;
}

std::optional<ClickEvent> release_text(const InteractiveTextState& state, bool over_element,
                                       text_system::IndexForPosition at) {
  const std::optional<std::uint64_t> pressed = std::exchange(*state.mouse_down_index->borrow_mut(), std::nullopt);
  if (!pressed || !over_element || !at.hit) return std::nullopt;
  return ClickEvent{*pressed, at.index};
}

std::optional<std::optional<std::uint64_t>> hover_text(const InteractiveTextState& state,
                                                       text_system::IndexForPosition at) {
  const std::optional<std::uint64_t> now = at.hit ? std::optional<std::uint64_t>(at.index) : std::nullopt;
  auto kept = state.hovered_index->borrow_mut();
  if (*kept == now) return std::nullopt;
  *kept = now;
  return now;
}

bool over_clickable(const std::vector<zeph::text::TextRange>& ranges, text_system::IndexForPosition at) {
  if (!at.hit) return false;
  for (const zeph::text::TextRange& range : ranges) {
    if (range.start <= at.index && at.index < range.end) return true;
  }
  return false;
}

std::pair<element::LayoutId, InteractiveText::RequestLayoutState> InteractiveText::request_layout(
    const window::GlobalElementId* id, window::Window& window, app::App& app) {
  return text.request_layout(id, window, app);
}

InteractiveText::PrepaintState InteractiveText::prepaint(const window::GlobalElementId* id, element::Bounds bounds,
                                                         RequestLayoutState& layout_state, window::Window& window,
                                                         app::App& app) {
  window.with_element_state<InteractiveTextState>(*id, [&](std::optional<InteractiveTextState> kept, window::Window&) {
    if (kept) state = std::move(*kept);
    return std::pair(0, state);
  });
  (void)text.prepaint(id, bounds, layout_state, window, app);
  return {};
}

void InteractiveText::paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& layout_state,
                            PrepaintState& prepaint_state, window::Window& window, app::App& app) {
  text.paint(id, bounds, layout_state, prepaint_state, window, app);
}

}  // namespace zeph::elements::text
