#pragma once

// Fake elements that carry the draw-phase machine in tests: a leaf of a
// fixed size, a container of type-erased children, and a component that
// renders its child when it requests layout. Each writes what it saw of the
// window in every phase into a shared journal.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeph/element.hpp"
#include "zeph/style/style.hpp"

namespace zeph::testing {

// The window as an element saw it during one of its steps.
struct PhaseView {
  std::string element;
  element::ElementDrawPhase phase;  // the step: LayoutRequested, Prepainted or Painted
  std::vector<std::string> id_stack;
  std::optional<std::string> global_id;  // the path's ids joined with "/"
  element::Bounds bounds{};
  geometry::Point<float> offset{};
  window::FragmentList fragments;
  std::uint8_t layout_direction = 0;
  std::uint8_t unicode_bidi = 0;
  std::vector<window::DispatchNodeId> dispatch_path;
};

struct Journal {
  std::vector<PhaseView> views;
  std::vector<std::string> accessibility;  // "open name", "close name"
  int request_layout_calls = 0;
  const PhaseView* find(const std::string& element, element::ElementDrawPhase phase) const;
};

PhaseView observe(const std::string& element, element::ElementDrawPhase phase, const window::GlobalElementId* id,
                  element::Bounds bounds, window::Window& window);
std::string path_text(const window::GlobalElementId& path);

// Thrown from a step when the fake is told to fail there.
enum class FailIn : std::uint8_t { Nowhere, RequestLayout, Prepaint, Paint };

struct FakeLeaf {
  struct RequestLayoutState {
    int marker = 0;
    std::shared_ptr<int> token;  // a copy of the leaf's, to see when the state is released
  };
  struct PrepaintState {
    int marker = 0;
  };

  std::string name;
  std::optional<window::ElementId> element_id;
  style::Style style;
  std::shared_ptr<Journal> journal;
  FailIn fail = FailIn::Nowhere;
  std::shared_ptr<int> token;
  // Runs inside the element's prepaint (for nesting checks).
  std::function<void(window::Window&, app::App&)> during_prepaint;
  // Runs inside the element's paint, with its bounds.
  std::function<void(element::Bounds, window::Window&, app::App&)> during_paint;

  std::optional<window::ElementId> id() const { return element_id; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);
};

struct FakeContainer {
  struct RequestLayoutState {
    std::vector<element::LayoutId> children;
  };
  struct PrepaintState {};

  std::string name;
  std::optional<window::ElementId> element_id;
  style::Style style;
  std::shared_ptr<Journal> journal;
  std::vector<element::AnyElement> children;

  std::optional<window::ElementId> id() const { return element_id; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);
};

// Renders its child when it requests layout (a component), and opens an
// accessibility node around its prepaint (recorded in the journal).
struct FakeComponent {
  struct RequestLayoutState {
    std::optional<element::AnyElement> child;
  };
  struct PrepaintState {};

  std::string name;
  std::optional<window::ElementId> view_id;
  std::shared_ptr<Journal> journal;
  std::function<element::AnyElement()> render;

  std::optional<window::ElementId> id() const { return view_id; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId* id,
                                                                  window::Window& window, app::App& app);
  PrepaintState prepaint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
                         window::Window& window, app::App& app);
  void paint(const window::GlobalElementId* id, element::Bounds bounds, RequestLayoutState& state,
             PrepaintState& prepaint_state, window::Window& window, app::App& app);
  bool open_accessibility_node(const window::GlobalElementId* id, element::Bounds bounds, window::Window& window);
  void close_accessibility_node(const window::GlobalElementId* id, window::Window& window);
};

// A style of a fixed size in logical pixels.
style::Style fixed_size(float width, float height);

}  // namespace zeph::testing
