// Component values drawn as elements: a plain component renders every frame
// under its type's full name; one that stands for a view and has a cache
// style renders once and copies its output until something it read changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/panic.hpp"
#include "support/death.hpp"
#include "support/frame_draw_fixture.hpp"
#include "zeph/app/context.hpp"
#include "zeph/element/phased_element_impl.hpp"
#include "zeph/view/component_element.hpp"

namespace zeph::testing::components {

struct Model {
  int value = 0;
};

// The entity a cached component stands for.
struct Host {};

// Reads its model and draws one leaf that registers a hit region of the
// model's value plus one and paints one quad.
struct Badge {
  app::Entity<Host> host;
  app::Entity<Model> model;
  std::shared_ptr<int> renders;
  std::shared_ptr<Journal> journal;
  bool fail = false;

  FakeLeaf render(window::Window&, app::App& app) && {
    ++*renders;
    if (fail) foundation::panic("badge failed to render");
    (void)app.read_entity(host);  // a view's render reads its own state
    const int value = app.read_entity(model).value;
    FakeLeaf leaf{"badge", std::nullopt, fixed_size(60, 20), journal, FailIn::Nowhere, nullptr, nullptr, nullptr};
    leaf.during_prepaint = [value](window::Window& w, app::App&) {
      w.next_frame().hit_regions.push_back(window::HitRegion{static_cast<std::uint64_t>(value + 1), {}, {}, 0});
    };
    leaf.during_paint = [](element::Bounds bounds, window::Window& w, app::App&) {
      w.next_frame().scene.insert_primitive(quad_at(bounds));
    };
    return leaf;
  }
};

// A component with a type argument whose render hands back an element that is
// in the arena already.
template <class T>
struct Labelled {
  std::shared_ptr<Journal> journal;
  element::AnyElement render(window::Window&, app::App&) && {
    return element::AnyElement::make(
        FakeLeaf{"labelled", std::nullopt, fixed_size(30, 10), journal, FailIn::Nowhere, nullptr, nullptr, nullptr});
  }
};

}  // namespace zeph::testing::components

template class zeph::element::PhasedElement<zeph::view::ComponentElement<zeph::testing::components::Badge>>;
template class zeph::element::PhasedElement<zeph::view::ComponentElement<zeph::testing::components::Labelled<int>>>;

namespace zeph::testing {
namespace {

using app::Entity;
using app::context::Context;
using components::Badge;
using components::Host;
using components::Labelled;
using components::Model;
using element::ElementDrawPhase;
using view::ComponentElement;

style::StyleRefinement cache_style() {
  style::StyleRefinement refinement;
  refinement.size.width = style::Length::pixels(60);
  refinement.size.height = style::Length::pixels(20);
  return refinement;
}

struct ComponentElementTest : FrameDrawFixture {
  Entity<Model> model;
  Entity<Host> host;
  std::shared_ptr<int> renders = std::make_shared<int>(0);
  bool cached = true;
  bool fail = false;
  float offset = 0;

  void SetUp() override {
    FrameDrawFixture::SetUp();
    cell->update([&](App& app) {
      model = app.new_entity<Model>([](auto&) { return Model{}; });
      host = app.new_entity<Host>([](auto&) { return Host{}; });
    });
    content = [this](Window&, App&) {
      style::Style row = fixed_size(400, 300);
      row.display = style::Display::Flex;
      FakeContainer root{"root", std::nullopt, row, journal, {}};
      root.children.push_back(AnyElement::make(leaf("spacer", offset, 10)));
      Badge badge{host, model, renders, journal, fail};
      root.children.push_back(AnyElement::make(
          cached ? ComponentElement<Badge>::cached(std::move(badge), host.entity_id(), cache_style())
                 : ComponentElement<Badge>(std::move(badge))));
      return AnyElement::make(std::move(root));
    };
  }

  void frame() {
    with_window([](Window& w, App&) { w.invalidator->set_dirty(true); });
    window::handle_frame_request(*handler, false, false);
  }
  void set_model(int value) {
    cell->update([&](App& app) {
      app.update_entity(model, [value](Model& m, Context<Model>& cx) {
        m.value = value;
        cx.notify();
      });
    });
  }
  std::vector<std::uint64_t> shown_hit_regions() {
    return with_window([](Window& w, App&) {
             std::vector<std::uint64_t> ids;
             for (const auto& region : w.rendered_frame().hit_regions) ids.push_back(region.id);
             return ids;
           })
        .value();
  }
  std::size_t shown_quads() {
    return with_window([](Window& w, App&) { return w.rendered_frame().scene.quads().size(); }).value();
  }
};

TEST_F(ComponentElementTest, APlainComponentRendersEveryFrameUnderItsFullTypeName) {
  cached = false;
  frame();
  frame();
  EXPECT_EQ(*renders, 2);
  for (ElementDrawPhase phase : {ElementDrawPhase::LayoutRequested, ElementDrawPhase::Prepainted,
                                 ElementDrawPhase::Painted}) {
    const PhaseView* seen = journal->find("badge", phase);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->id_stack.back(), "zeph::testing::components::Badge");
  }
  EXPECT_EQ(shown_hit_regions(), std::vector<std::uint64_t>{1});
}

TEST_F(ComponentElementTest, ATypeArgumentIsPartOfTheNameAndAnErasedRenderIsUsedAsItIs) {
  content = [this](Window&, App&) { return AnyElement::make(ComponentElement<Labelled<int>>(Labelled<int>{journal})); };
  frame();
  const PhaseView* painted = journal->find("labelled", ElementDrawPhase::Painted);
  ASSERT_NE(painted, nullptr);
  EXPECT_EQ(painted->id_stack.back(), "zeph::testing::components::Labelled<int>");
}

TEST_F(ComponentElementTest, ACachedComponentRendersOnceUntilItsViewOrAnEntityItReadChanges) {
  frame();
  frame();
  frame();
  EXPECT_EQ(*renders, 1);
  EXPECT_EQ(shown_hit_regions(), std::vector<std::uint64_t>{1});
  EXPECT_EQ(shown_quads(), 1u);
  // Drawn under its view, not under its type name.
  const PhaseView* painted = journal->find("badge", ElementDrawPhase::Painted);
  ASSERT_NE(painted, nullptr);
  EXPECT_EQ(std::find(painted->id_stack.begin(), painted->id_stack.end(), "zeph::testing::components::Badge"),
            painted->id_stack.end());

  set_model(41);
  frame();
  EXPECT_EQ(*renders, 2);
  EXPECT_EQ(shown_hit_regions(), std::vector<std::uint64_t>{42});
  cell->update([&](App& app) { app.notify(host.entity_id()); });
  frame();
  EXPECT_EQ(*renders, 3);
  frame();
  EXPECT_EQ(*renders, 3);
  EXPECT_EQ(shown_hit_regions(), std::vector<std::uint64_t>{42});
  EXPECT_EQ(shown_quads(), 1u);
}

TEST_F(ComponentElementTest, MovedBoundsRenderInPrepaintOnly) {
  frame();
  offset = 25;
  frame();
  EXPECT_EQ(*renders, 2);
  EXPECT_EQ(journal->views.back().bounds.origin.x, 25);
  frame();
  EXPECT_EQ(*renders, 2);
}

TEST_F(ComponentElementTest, APanicFromARenderLeavesTheWindowReadyForTheNextFrame) {
  for (bool with_cache : {true, false}) {
    SCOPED_TRACE(with_cache ? "cached" : "plain");
    cached = with_cache;
    frame();
    fail = true;
    cell->update([&](App& app) { app.notify(host.entity_id()); });
    EXPECT_THROW(frame(), foundation::PanicError);
    with_window([&](Window& w, App&) {
      EXPECT_TRUE(w.draw_context.rendered_view_stack.empty());
      EXPECT_TRUE(w.draw_context.element_id_stack.empty());
    });
    fail = false;
    set_model(6);
    frame();
    EXPECT_EQ(shown_hit_regions(), std::vector<std::uint64_t>{7});
    set_model(0);
  }
}

TEST_F(ComponentElementTest, ANestedDetectionSeesItsOwnReadsAndTheOuterOneSeesBoth) {
  Entity<Model> other;
  cell->update([&](App& app) { other = app.new_entity<Model>([](auto&) { return Model{}; }); });
  view::EntitySet inner_reads;
  view::EntitySet outer_reads;
  bool map_holds_both = false;
  content = [&](Window& w, App& a) {
    (void)a.read_entity(host);  // read before: stays in the map's set, not in the detections'
    view::DetectedRender outer = view::render_detecting_reads(
        [&](Window& w2, App& a2) {
          (void)a2.read_entity(model);
          view::DetectedRender inner = view::render_detecting_reads(
              [&](Window&, App& a3) {
                (void)a3.read_entity(other);
                return AnyElement::make(leaf("inner"));
              },
              w2, a2);
          inner_reads = inner.entities_read;
          return AnyElement::make(leaf("outer"));
        },
        w, a);
    outer_reads = outer.entities_read;
    const auto& accessed = a.entity_map().accessed();
    map_holds_both = accessed.contains(model.entity_id().as_u64()) && accessed.contains(other.entity_id().as_u64()) &&
                     accessed.contains(host.entity_id().as_u64());
    return AnyElement::make(leaf("root"));
  };
  frame();
  EXPECT_EQ(inner_reads, (view::EntitySet{other.entity_id().as_u64()}));
  EXPECT_EQ(outer_reads, (view::EntitySet{model.entity_id().as_u64(), other.entity_id().as_u64()}));
  EXPECT_TRUE(map_holds_both);
}

using ComponentElementDeathTest = ComponentElementTest;

TEST_F(ComponentElementDeathTest, ASecondRenderOfOneElementStops) {
  EXPECT_DEATH(
      {
        content = [this](Window& w, App& a) {
          ComponentElement<Badge> element(Badge{host, model, renders, journal, false});
          (void)element.request_layout(nullptr, w, a);
          (void)element.request_layout(nullptr, w, a);
          return AnyElement::make(leaf("never"));
        };
        frame();
      },
      "called `Option::unwrap\\(\\)` on a `None` value");
}

}  // namespace
}  // namespace zeph::testing
