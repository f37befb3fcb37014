// The deferred element hands its child to the window at prepaint; the child
// draws after the main tree, above what it overlaps, by priority.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/death.hpp"
#include "support/frame_draw_fixture.hpp"
#include "zeph/elements/deferred.hpp"
#include "zeph/elements/deferred_element.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::elements::deferred {
namespace {

using element::AnyElement;
using element::ElementDrawPhase;
using window::Window;

struct DeferredElementTest : zeph::testing::FrameDrawFixture {
  // A leaf that paints one opaque quad over its bounds.
  AnyElement painting_leaf(const std::string& name) {
    zeph::testing::FakeLeaf made = leaf(name, 50, 50);
    made.during_paint = [](element::Bounds bounds, Window& window, app::App&) {
      window::QuadSpec quad;
      quad.bounds = bounds;
      quad.background = scene::Background::solid_color({0, 0, 0, 1});
      window.paint_quad(quad);
    };
    return AnyElement::make(std::move(made));
  }
  void show(std::function<std::vector<AnyElement>()> children) {
    content = [this, children](Window&, app::App&) {
      zeph::testing::FakeContainer root{"root", std::nullopt, {}, journal, {}};
      root.children = children();
      return AnyElement::make(std::move(root));
    };
    draw();
  }
  std::vector<std::string> painted(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& view : journal->views)
      if (view.phase == ElementDrawPhase::Painted && view.element.starts_with(prefix)) names.push_back(view.element);
    return names;
  }
};

TEST_F(DeferredElementTest, EqualPrioritiesDrawInPrepaintOrderAfterTheMainTree) {
  show([&] {
    std::vector<AnyElement> children;
    children.push_back(deferred(painting_leaf("d-first")).with_priority(5));
    children.push_back(painting_leaf("main"));
    children.push_back(deferred(painting_leaf("d-second")).with_priority(5));
    children.push_back(deferred(painting_leaf("d-low")).with_priority(2));
    return children;
  });
  EXPECT_EQ(painted("d-"), (std::vector<std::string>{"d-low", "d-first", "d-second"}));
  std::vector<std::string> all;
  for (const auto& view : journal->views)
    if (view.phase == ElementDrawPhase::Painted && view.element != "root") all.push_back(view.element);
  EXPECT_EQ(all.front(), "main");
}

TEST_F(DeferredElementTest, WithoutAPriorityOutsideDeferredDrawingTheDefaultIsOne) {
  std::vector<std::uint32_t> priorities;
  content = [&](Window&, app::App&) {
    zeph::testing::FakeContainer root{"root", std::nullopt, {}, journal, {}};
    root.children.push_back(deferred(painting_leaf("d")));
    zeph::testing::FakeLeaf probe = leaf("probe");
    probe.during_prepaint = [&](Window& window, app::App&) {
      for (const auto& entry : window.next_frame().deferred_elements) priorities.push_back(entry.priority);
    };
    root.children.push_back(AnyElement::make(std::move(probe)));
    return AnyElement::make(std::move(root));
  };
  draw();
  EXPECT_EQ(priorities, (std::vector<std::uint32_t>{1}));
}

// A deferred element without a priority inside a deferred parent takes the
// parent's priority plus one, and the largest priority stays the largest.
TEST_F(DeferredElementTest, ANestedDefaultIsOneAboveItsParentAndSaturates) {
  for (const std::uint32_t parent : {7u, std::numeric_limits<std::uint32_t>::max()}) {
    SCOPED_TRACE(parent);
    std::optional<std::uint32_t> nested;
    content = [&](Window&, app::App&) {
      zeph::testing::FakeLeaf outer = leaf("d-outer");
      outer.during_prepaint = [&](Window&, app::App& app) { nested = next_priority(app); };
      zeph::testing::FakeContainer root{"root", std::nullopt, {}, journal, {}};
      root.children.push_back(deferred(AnyElement::make(std::move(outer))).with_priority(parent));
      return AnyElement::make(std::move(root));
    };
    draw();
    EXPECT_EQ(nested, parent == 7 ? 8u : parent);
  }
}

TEST_F(DeferredElementTest, DeferredPrimitivesOrderAboveEveryOverlappingMainTreePrimitive) {
  show([&] {
    std::vector<AnyElement> children;
    children.push_back(deferred(painting_leaf("d-menu")));
    children.push_back(painting_leaf("main-a"));
    children.push_back(painting_leaf("main-b"));
    return children;
  });
  const scene::Scene& scene = *with_window([](Window& w, app::App&) { return &w.rendered_frame().scene; }).value();
  ASSERT_EQ(scene.quads().size(), 3u);
  // The deferred leaf sits first in the layout, at (0, 0), overlapping the
  // first main leaf below it only by its own bounds; its quad must still
  // order last.
  const scene::Quad* deferred_quad = nullptr;
  scene::DrawOrder highest_main = 0;
  for (const scene::Quad& quad : scene.quads()) {
    if (quad.bounds.origin.y == 0 && !deferred_quad) {
      deferred_quad = &quad;
    } else {
      highest_main = std::max(highest_main, quad.order);
    }
  }
  ASSERT_NE(deferred_quad, nullptr);
  EXPECT_GT(deferred_quad->order, highest_main);
}

using DeferredElementDeathTest = DeferredElementTest;

TEST_F(DeferredElementDeathTest, PrepaintWithoutAChildStopsTheProgram) {
  EXPECT_DEATH(with_window([&](Window& window, app::App& app) {
                 DeferredElement element = deferred(painting_leaf("d"));
                 DeferredElement::RequestLayoutState state;
                 element.prepaint(nullptr, {}, state, window, app);
                 element.prepaint(nullptr, {}, state, window, app);
               }),
               "called `Option::unwrap\\(\\)` on a `None` value");
}

}  // namespace
}  // namespace zeph::elements::deferred
