// Whole frames of each fake element kind, the way a window draws them: a
// scope on the application's arena, layout as a root, prepaint and paint, the
// element-state transfer, the clear after presenting. Element state survives
// a frame that used it and is gone after one that did not.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_elements.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/element.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/window/element_arena.hpp"
#include "zeph/window/element_state.hpp"

namespace zeph::element {
namespace {

using testing::fixed_size;
using testing::Journal;

// Counts the frames an element was drawn in, kept as its element state.
int count_frame(window::Window& window, const GlobalElementId& id) {
  return window.with_element_state<int>(id, [](std::optional<int> frames, window::Window&) {
    const int now = frames.value_or(0) + 1;
    return std::pair(now, now);
  });
}

// Each kind builds an element with the id "probe" whose prepaint counts its
// frames through the state; containers and components wrap a leaf that does.
template <class E>
struct Kind;

template <>
struct Kind<testing::FakeLeaf> {
  static AnyElement make(std::shared_ptr<Journal> journal, std::vector<int>& counts) {
    testing::FakeLeaf leaf{"probe", window::ElementId("probe"), fixed_size(40, 30), journal};
    leaf.during_prepaint = [&counts](window::Window& window, app::App&) {
      counts.push_back(count_frame(window, GlobalElementId(std::span<const window::ElementId>(
                                               window.draw_context.element_id_stack))));
    };
    return AnyElement::make(std::move(leaf));
  }
};

template <>
struct Kind<testing::FakeContainer> {
  static AnyElement make(std::shared_ptr<Journal> journal, std::vector<int>& counts) {
    testing::FakeContainer container{"container", window::ElementId("box"), fixed_size(40, 30), journal, {}};
    container.children.push_back(Kind<testing::FakeLeaf>::make(journal, counts));
    return AnyElement::make(std::move(container));
  }
};

template <>
struct Kind<testing::FakeComponent> {
  static AnyElement make(std::shared_ptr<Journal> journal, std::vector<int>& counts) {
    testing::FakeComponent component{"component", window::ElementId::view({1, 2}), journal,
                                     [journal, &counts] { return Kind<testing::FakeLeaf>::make(journal, counts); }};
    return AnyElement::make(std::move(component));
  }
};

template <class E>
struct DrawCheckpoint : ::testing::Test {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);
  window::Window window;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::vector<int> counts;

  DrawCheckpoint() {
    window.layout_engine = std::make_unique<layout::LayoutEngine>();
    window.viewport_size = {400, 300};
  }

  // One frame: draw (with the probe or without it), transfer the states,
  // present, clear the arena.
  void frame(bool with_probe) {
    cell->update([&](app::App& app) {
      window.layout_engine->clear();
      window.next_frame().dispatch_tree.clear();
      auto scope = window::ElementArenaScope::enter(app.element_arena());
      if (with_probe) {
        AnyElement root = Kind<E>::make(journal, counts);
        root.prepaint_as_root({5, 5}, {AvailableSpace::definite(400), AvailableSpace::definite(300)}, window, app);
        root.paint(window, app);
        EXPECT_EQ(root.inner_element().type, type_identity<E>());
        EXPECT_NE(root.downcast<E>(), nullptr);
      }
      auto clear = std::move(scope).exit(app.element_arena());
      window.element_states.finish_frame();
      std::move(clear).clear(app);
      EXPECT_EQ(app.element_arena().borrow()->value_count(), 0u);
    });
  }
};

using FakeKinds = ::testing::Types<testing::FakeLeaf, testing::FakeContainer, testing::FakeComponent>;
TYPED_TEST_SUITE(DrawCheckpoint, FakeKinds);

TYPED_TEST(DrawCheckpoint, ElementsGoThroughEveryPhaseAndTheirStateLivesWhileTheyAreDrawn) {
  this->frame(true);
  const auto* painted = this->journal->find("probe", ElementDrawPhase::Painted);
  ASSERT_NE(painted, nullptr);
  EXPECT_EQ(painted->bounds, (Bounds{{5, 5}, {40, 30}}));
  EXPECT_EQ(painted->id_stack.back(), "probe");
  EXPECT_TRUE(this->window.draw_context.element_id_stack.empty());
  EXPECT_TRUE(this->window.draw_context.element_offset_stack.empty());

  this->frame(true);
  this->frame(true);
  EXPECT_EQ(this->counts, (std::vector<int>{1, 2, 3})) << "the state survives the frames that used it";
  this->frame(false);
  this->frame(true);
  EXPECT_EQ(this->counts.back(), 1) << "a frame without the element dropped its state";
}

}  // namespace
}  // namespace zeph::element
