#pragma once

// The draw-phase machine every element goes through once per frame:
// request layout, measure as a root any number of times, prepaint, paint.
// `PhasedElement<E>` keeps an element value with its phase in the frame's
// arena; `AnyElement` drives it through the type's `ElementObject`.
//
// This header declares the machine. Its steps are defined in
// "zeph/element/phased_element_impl.hpp"; each element type's owner
// instantiates them once, in a file of its own:
//
//     template class zeph::element::PhasedElement<MyElement>;

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "zeph/arena.hpp"
#include "zeph/geometry.hpp"
#include "zeph/layout/engine/style.hpp"
#include "zeph/layout/engine/tree.hpp"
#include "zeph/window.hpp"
#include "zeph_scheduler/type_identity.hpp"

namespace zeph::app {
class App;
}

namespace zeph::element {

using layout::engine::AvailableSpace;
using LayoutId = layout::engine::NodeId;
using Bounds = geometry::Bounds<float>;
using AvailableSize = geometry::Size<AvailableSpace>;
using window::GlobalElementId;

// The element phase of one frame; not the window's frame phase.
enum class ElementDrawPhase : std::uint8_t { Fresh, LayoutRequested, LayoutComputed, Prepainted, Painted };

// What an element type gives the machine. The global id is null when the
// element has no id.
template <class E>
concept Element = requires(E& element, const E& constant, const GlobalElementId* id, Bounds bounds,
                           typename E::RequestLayoutState& layout_state, typename E::PrepaintState& prepaint_state,
                           window::Window& window, app::App& app) {
  typename E::RequestLayoutState;
  typename E::PrepaintState;
  { constant.id() } -> std::same_as<std::optional<window::ElementId>>;
  { element.request_layout(id, window, app) } -> std::same_as<std::pair<LayoutId, typename E::RequestLayoutState>>;
  { element.prepaint(id, bounds, layout_state, window, app) } -> std::same_as<typename E::PrepaintState>;
  { element.paint(id, bounds, layout_state, prepaint_state, window, app) };
};

// An element type may open an accessibility node around its prepaint: opened
// once its bounds are known, before its dispatch node, and closed after the
// dispatch node. Elements that have none leave these out.
template <class E>
concept OpensAccessibilityNode = requires(E& element, const GlobalElementId* id, Bounds bounds, window::Window& window) {
  { element.open_accessibility_node(id, bounds, window) } -> std::same_as<bool>;
  { element.close_accessibility_node(id, window) };
};

// Two available spaces are equal when both axes have the same kind and, for
// definite lengths, equal values (a NaN length equals nothing).
bool same_available_space(const AvailableSize& a, const AvailableSize& b);

// The element value with its phase.
template <Element E>
class PhasedElement {
 public:
  using RequestLayoutState = typename E::RequestLayoutState;
  using PrepaintState = typename E::PrepaintState;

  struct Fresh {};
  struct LayoutRequested {
    LayoutId node;
    GlobalElementId global_id;  // empty when the element has no id
    RequestLayoutState state;
  };
  struct LayoutComputed {
    LayoutId node;
    GlobalElementId global_id;
    RequestLayoutState state;
    AvailableSize space;
  };
  struct Prepainted {
    window::DispatchNodeId dispatch_node;
    GlobalElementId global_id;
    Bounds bounds;
    RequestLayoutState state;
    PrepaintState prepaint_state;
    window::FragmentList fragments;
  };
  struct Painted {};
  using Phase = std::variant<Fresh, LayoutRequested, LayoutComputed, Prepainted, Painted>;

  explicit PhasedElement(E element) : element_(std::move(element)) {}

  LayoutId request_layout(window::Window& window, app::App& app);
  geometry::Size<float> measure(AvailableSize space, window::Window& window, app::App& app);
  void prepaint(window::Window& window, app::App& app);
  void paint(window::Window& window, app::App& app);

  ElementDrawPhase phase() const { return static_cast<ElementDrawPhase>(phase_.index()); }
  const Phase& phase_record() const { return phase_; }
  E& element() { return element_; }
  const E& element() const { return element_; }

 private:
  E element_;
  Phase phase_;
};

// A type-erased element value: its address and its type's identity.
struct InnerElement {
  void* element;
  TypeIdentity type;
};

// One element type's operations, in the slot order every table keeps.
struct ElementObject {
  void (*drop)(void*);
  std::size_t size;
  std::size_t align;
  InnerElement (*inner_element)(void*);
  LayoutId (*request_layout)(void*, window::Window&, app::App&);
  void (*prepaint)(void*, window::Window&, app::App&);
  void (*paint)(void*, window::Window&, app::App&);
  geometry::Size<float> (*measure)(void*, AvailableSize, window::Window&, app::App&);
};

template <Element E>
inline constexpr ElementObject element_object{
    [](void* record) { static_cast<PhasedElement<E>*>(record)->~PhasedElement<E>(); },
    sizeof(PhasedElement<E>),
    alignof(PhasedElement<E>),
    [](void* record) { return InnerElement{&static_cast<PhasedElement<E>*>(record)->element(), type_identity<E>()}; },
    [](void* record, window::Window& window, app::App& app) {
      return static_cast<PhasedElement<E>*>(record)->request_layout(window, app);
    },
    [](void* record, window::Window& window, app::App& app) {
      static_cast<PhasedElement<E>*>(record)->prepaint(window, app);
    },
    [](void* record, window::Window& window, app::App& app) {
      static_cast<PhasedElement<E>*>(record)->paint(window, app);
    },
    [](void* record, AvailableSize space, window::Window& window, app::App& app) {
      return static_cast<PhasedElement<E>*>(record)->measure(space, window, app);
    },
};

// A handle to an element of any type placed in the frame's arena: the arena
// reference and the type's table. Every operation first checks that the
// arena was not cleared since the element was placed.
class AnyElement {
 public:
  AnyElement(arena::ArenaRef<void> record, const ElementObject* object) : record_(std::move(record)), object_(object) {}

  // Places `element` in the thread's current arena as a fresh element.
  template <Element E>
  static AnyElement make(E element);

  LayoutId request_layout(window::Window& window, app::App& app) {
    return object_->request_layout(record_.get(), window, app);
  }
  geometry::Size<float> measure(AvailableSize space, window::Window& window, app::App& app) {
    return object_->measure(record_.get(), space, window, app);
  }
  void prepaint(window::Window& window, app::App& app) { object_->prepaint(record_.get(), window, app); }
  void paint(window::Window& window, app::App& app) { object_->paint(record_.get(), window, app); }
  InnerElement inner_element() const { return object_->inner_element(record_.get()); }
  // The element as `E` when it is one, else null.
  template <class E>
  E* downcast() const {
    InnerElement inner = inner_element();
    return inner.type == type_identity<E>() ? static_cast<E*>(inner.element) : nullptr;
  }
  // Measures for `space`, then prepaints at `origin` (pushed on the element
  // offset stack for the prepaint alone).
  void prepaint_as_root(geometry::Point<float> origin, AvailableSize space, window::Window& window, app::App& app);

  const ElementObject& object() const { return *object_; }
  const arena::ArenaRef<void>& record() const { return record_; }

 private:
  arena::ArenaRef<void> record_;
  const ElementObject* object_;
};

}  // namespace zeph::element

namespace zeph::arena {

// Places an element, wrapped at phase Fresh, in the thread's current arena
// (the application's while a draw runs, else the thread's own).
template <element::Element E>
ArenaRef<element::PhasedElement<E>> alloc_element(E element) {
  return emplace_in_current<element::PhasedElement<E>>(std::move(element));
}

}  // namespace zeph::arena

namespace zeph::element {

template <Element E>
AnyElement AnyElement::make(E element) {
  return AnyElement(arena::alloc_element(std::move(element)), &element_object<E>);
}

}  // namespace zeph::element
