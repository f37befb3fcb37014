// Views drawn as elements: plain views render every frame; a view given a
// cache style renders once and copies its output from the shown frame until
// something it read changes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/panic.hpp"
#include "support/death.hpp"
#include "support/frame_draw_fixture.hpp"
#include "zeph/app/context.hpp"
#include "zeph/view/render.hpp"
#include "zeph/view/view_element.hpp"
#include "zeph/window/element_state.hpp"

namespace zeph::testing {
namespace {

using app::Entity;
using app::context::Context;
using element::ElementDrawPhase;
using view::ViewElement;
using window::CursorRequest;
using window::HitRegion;

struct Model {
  int value = 0;
};

// A view type: counts its renders, reads its model, keeps one keyed entity
// and draws one leaf that registers a hit region, a quad, a cursor request
// and a pointer listener.
struct Panel {
  std::string name;
  Entity<Model> model;
  std::shared_ptr<int> renders = std::make_shared<int>(0);
  std::shared_ptr<Journal> journal;
  bool fail = false;
  std::function<AnyElement(Window&, App&)> child;  // drawn inside the leaf's place when set

  AnyElement render(Window& window, Context<Panel>& cx) {
    ++*renders;
    if (fail) foundation::panic(name + " failed to render");
    const int value = cx.app().read_entity(model).value;
    (void)window.keyed_entity_state<Model>(cx.app(), window::ElementId("kept"), [](auto&) { return Model{}; });
    if (child) {
      FakeContainer container{name, std::nullopt, fixed_size(100, 50), journal, {}};
      container.children.push_back(child(window, cx.app()));
      return AnyElement::make(std::move(container));
    }
    FakeLeaf leaf{name, std::nullopt, fixed_size(100, 50), journal, FailIn::Nowhere, nullptr, nullptr, nullptr};
    leaf.during_prepaint = [value](Window& w, App&) {
      w.next_frame().hit_regions.push_back(HitRegion{static_cast<std::uint64_t>(value + 1), {}, {}, 0});
    };
    leaf.during_paint = [](element::Bounds bounds, Window& w, App&) {
      w.next_frame().scene.insert_primitive(quad_at(bounds));
      w.next_frame().cursor_requests.push_back(std::make_shared<const CursorRequest>());
      w.next_frame().mouse_listeners.emplace_back(window::MouseListener([](auto&&...) {}));
    };
    return AnyElement::make(std::move(leaf));
  }
};

style::StyleRefinement cache_style(float width = 100, float height = 50) {
  style::StyleRefinement refinement;
  refinement.size.width = style::Length::pixels(width);
  refinement.size.height = style::Length::pixels(height);
  return refinement;
}

struct ViewCacheTest : FrameDrawFixture {
  Entity<Model> model;
  Entity<Panel> panel;
  float offset = 0;   // width of a spacer before the panel
  bool show = true;   // whether the root draws the panel
  bool cached = true;

  void SetUp() override {
    FrameDrawFixture::SetUp();
    cell->update([&](App& app) {
      model = app.new_entity<Model>([](auto&) { return Model{}; });
      panel = app.new_entity<Panel>([&](auto&) { return Panel{"panel", model, std::make_shared<int>(0), journal}; });
    });
    content = [this](Window&, App&) {
      style::Style row = fixed_size(400, 300);
      row.display = style::Display::Flex;
      FakeContainer root{"root", std::nullopt, row, journal, {}};
      root.children.push_back(AnyElement::make(leaf("spacer", offset, 10)));
      if (show) {
        root.children.push_back(AnyElement::make(
            ViewElement(view::entity_view(panel), cached ? std::optional(cache_style()) : std::nullopt)));
      }
      return AnyElement::make(std::move(root));
    };
  }

  // A frame that is not a full redraw: the window is only marked dirty.
  void frame() {
    with_window([](Window& w, App&) { w.invalidator->set_dirty(true); });
    window::handle_frame_request(*handler, false, false);
  }
  int renders() {
    return cell->update([&](App& app) { return *app.read_entity(panel).renders; });
  }
  void notify(app::EntityId entity) {
    cell->update([&](App& app) { app.notify(entity); });
  }
  template <class F>
  void update_panel(F&& f) {
    cell->update([&](App& app) { app.update_entity(panel, [&](Panel& p, Context<Panel>&) { f(p); }); });
  }
  const window::FrameState& shown() {
    return *with_window([](Window& w, App&) { return &w.rendered_frame(); }).value();
  }
  std::size_t accessed_keys() {
    return with_window([](Window& w, App&) { return w.element_states.rendered_frame().accessed.size(); }).value();
  }
  std::size_t kept_entity_key_uses() {
    return with_window([](Window& w, App&) {
      std::size_t count = 0;
      for (const auto& key : w.element_states.rendered_frame().accessed)
        if (key.type == type_identity<std::optional<Entity<Model>>>()) ++count;
      return count;
    }).value();
  }
};

// What a frame's records hold, to compare a reusing frame with a rendering one.
struct FrameSummary {
  std::vector<std::uint64_t> hit_regions;
  std::size_t quads = 0;
  std::size_t scene_operations = 0;
  std::size_t cursor_requests = 0;
  std::size_t mouse_listeners = 0;
  std::size_t dispatch_nodes = 0;
  bool panel_has_dispatch_node = false;
  bool operator==(const FrameSummary&) const = default;
};

FrameSummary summarize(const window::FrameState& frame, app::EntityId panel) {
  FrameSummary summary;
  for (const HitRegion& region : frame.hit_regions) summary.hit_regions.push_back(region.id);
  summary.quads = frame.scene.quads().size();
  summary.scene_operations = frame.scene.paint_operations().size();
  summary.cursor_requests = frame.cursor_requests.size();
  for (const auto& listener : frame.mouse_listeners)
    if (listener) ++summary.mouse_listeners;
  summary.dispatch_nodes = frame.dispatch_tree.len();
  summary.panel_has_dispatch_node = frame.dispatch_tree.view_node_ids().contains(panel);
  return summary;
}

TEST_F(ViewCacheTest, AnUnchangedFrameRendersNothingAndShowsTheSameOutput) {
  frame();
  const FrameSummary first = summarize(shown(), panel.entity_id());
  EXPECT_EQ(renders(), 1);
  EXPECT_EQ(first.quads, 1u);
  EXPECT_TRUE(first.panel_has_dispatch_node);
  frame();
  EXPECT_EQ(renders(), 1);
  EXPECT_EQ(summarize(shown(), panel.entity_id()), first);
  frame();
  EXPECT_EQ(renders(), 1);
  EXPECT_EQ(summarize(shown(), panel.entity_id()), first);
}

TEST_F(ViewCacheTest, APlainViewRendersEveryFrame) {
  cached = false;
  frame();
  frame();
  frame();
  EXPECT_EQ(renders(), 3);
}

TEST_F(ViewCacheTest, RendersAgainWhenItsEntityOrAnEntityItReadNotifies) {
  frame();
  notify(panel.entity_id());
  frame();
  EXPECT_EQ(renders(), 2);
  frame();
  EXPECT_EQ(renders(), 2);
  cell->update([&](App& app) {
    app.update_entity(model, [](Model& m, Context<Model>& cx) {
      m.value = 41;
      cx.notify();
    });
  });
  frame();
  EXPECT_EQ(renders(), 3);
  ASSERT_EQ(shown().hit_regions.size(), 1u);
  EXPECT_EQ(shown().hit_regions.back().id, 42u);
}

TEST_F(ViewCacheTest, TheRefreshingFlagMakesItRender) {
  frame();
  with_window([](Window& w, App&) { w.schedule_redraw(); });
  frame();
  EXPECT_EQ(renders(), 2);
}

TEST_F(ViewCacheTest, MovedBoundsRenderInPrepaintWhileLayoutReusesTheNode) {
  frame();
  offset = 25;
  frame();
  EXPECT_EQ(renders(), 2);  // once, in prepaint: request layout did not render
  const PhaseView* painted = journal->find("panel", ElementDrawPhase::Painted);
  ASSERT_NE(painted, nullptr);
  EXPECT_EQ(journal->views.back().element, "panel");
  EXPECT_EQ(journal->views.back().bounds.origin.x, 25);
  frame();
  EXPECT_EQ(renders(), 2);
}

TEST_F(ViewCacheTest, AViewSkippedForOneFrameRendersInFullTheNextTime) {
  frame();
  show = false;
  frame();
  show = true;
  frame();
  EXPECT_EQ(renders(), 2);
  EXPECT_EQ(summarize(shown(), panel.entity_id()).quads, 1u);
}

TEST_F(ViewCacheTest, ReusingFramesKeepTheirRecordsAtConstantLength) {
  frame();
  frame();
  const std::size_t keys = accessed_keys();
  const std::size_t hits = shown().hit_regions.size();
  for (int i = 0; i < 100; ++i) frame();
  EXPECT_EQ(renders(), 1);
  EXPECT_EQ(accessed_keys(), keys);
  EXPECT_EQ(shown().hit_regions.size(), hits);
  // The entity the render kept under its key is marked once per frame.
  EXPECT_EQ(kept_entity_key_uses(), 1u);
  cell->update([&](App& app) {
    (void)app.read_entity(panel);  // the kept entity outlived every reusing frame
  });
}

TEST_F(ViewCacheTest, ANotANumberKeyNeverMatches) {
  content = [this, inner = content](Window& w, App& a) {
    scene::ContentMask mask;
    mask.bounds = {{0, 0}, {std::numeric_limits<float>::quiet_NaN(), 100}};
    w.draw_context.content_mask_stack.clear();
    w.draw_context.content_mask_stack.push_back(mask);
    return inner(w, a);
  };
  frame();
  frame();
  frame();
  EXPECT_EQ(renders(), 3);
  with_window([](Window& w, App&) { w.draw_context.content_mask_stack.clear(); });
}

TEST_F(ViewCacheTest, AnAnonymousViewDrawsUnderItsNameAndIsNeverCached) {
  content = [this](Window&, App&) {
    return AnyElement::make(ViewElement::anonymous(view::entity_view(panel), cache_style()));
  };
  frame();
  frame();
  EXPECT_EQ(renders(), 2);
  const PhaseView* painted = journal->find("panel", ElementDrawPhase::Painted);
  ASSERT_NE(painted, nullptr);
  EXPECT_NE(std::find(painted->id_stack.begin(), painted->id_stack.end(), "zeph::view::AnyView"),
            painted->id_stack.end());
}

TEST_F(ViewCacheTest, ACleanChildRendersWhenItsCachedParentRenders) {
  Entity<Panel> inner;
  cell->update([&](App& app) {
    inner = app.new_entity<Panel>([&](auto&) { return Panel{"inner", model, std::make_shared<int>(0), journal}; });
  });
  update_panel([&](Panel& p) {
    p.child = [inner](Window&, App&) { return AnyElement::make(ViewElement(view::entity_view(inner), cache_style(80, 40))); };
  });
  auto inner_renders = [&] { return cell->update([&](App& app) { return *app.read_entity(inner).renders; }); };
  frame();
  frame();
  EXPECT_EQ(renders(), 1);
  EXPECT_EQ(inner_renders(), 1);
  notify(panel.entity_id());
  frame();
  EXPECT_EQ(renders(), 2);
  EXPECT_EQ(inner_renders(), 2);
  // The inner view alone: its parent keeps its output.
  notify(inner.entity_id());
  frame();
  EXPECT_EQ(renders(), 3);  // an ancestor of a dirty view renders too
  EXPECT_EQ(inner_renders(), 3);
  frame();
  EXPECT_EQ(renders(), 3);
  EXPECT_EQ(inner_renders(), 3);
}

TEST_F(ViewCacheTest, AFreshCachedViewPaintsWhileRefreshingAndTheFlagIsRestored) {
  std::vector<bool> seen;
  update_panel([&](Panel& p) {
    p.child = [&seen, this](Window&, App&) {
      FakeLeaf probe = leaf("probe", 10, 10);
      probe.during_paint = [&seen](element::Bounds, Window& w, App&) { seen.push_back(w.refreshing); };
      return AnyElement::make(std::move(probe));
    };
  });
  frame();
  EXPECT_EQ(seen, std::vector<bool>{true});
  EXPECT_FALSE(with_window([](Window& w, App&) { return w.refreshing; }).value());
  // Already set: still set while the fresh element paints.
  with_window([](Window& w, App&) { w.schedule_redraw(); });
  frame();
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
}

TEST_F(ViewCacheTest, APanicFromARenderLeavesTheWindowAndTheViewReadyForTheNextFrame) {
  for (bool with_cache : {true, false}) {
    SCOPED_TRACE(with_cache ? "cached" : "plain");
    cached = with_cache;
    frame();
    cell->update([&](App& app) {
      app.update_entity(model, [](Model& m, Context<Model>&) { m.value = 6; });
    });
    update_panel([](Panel& p) { p.fail = true; });
    notify(panel.entity_id());
    EXPECT_THROW(frame(), foundation::PanicError);
    with_window([&](Window& w, App& a) {
      EXPECT_TRUE(w.draw_context.rendered_view_stack.empty());
      EXPECT_TRUE(w.draw_context.element_id_stack.empty());
      // The view's state went back into the entity map.
      EXPECT_EQ(a.read_entity(panel).name, "panel");
    });
    update_panel([](Panel& p) { p.fail = false; });
    frame();
    ASSERT_EQ(shown().hit_regions.size(), 1u);
    EXPECT_EQ(shown().hit_regions.back().id, 7u);
    cell->update([&](App& app) {
      app.update_entity(model, [](Model& m, Context<Model>&) { m.value = 0; });
    });
  }
}

struct SelfReader {
  Entity<SelfReader> self;
  AnyElement render(Window&, Context<SelfReader>& cx) {
    (void)cx.app().read_entity(self);
    return AnyElement::make(FakeLeaf{"self", std::nullopt, fixed_size(1, 1), nullptr, FailIn::Nowhere, nullptr,
                                     nullptr, nullptr});
  }
};

using ViewCacheDeathTest = ViewCacheTest;

TEST_F(ViewCacheDeathTest, AViewReadingItselfWhileRenderingStops) {
  EXPECT_DEATH(
      {
        cell->update([&](App& app) {
          auto self = app.new_entity<SelfReader>([](auto&) { return SelfReader{}; });
          app.update_entity(self, [&](SelfReader& s, Context<SelfReader>&) { s.self = self; });
          content = [self](Window&, App&) { return AnyElement::make(ViewElement(view::entity_view(self))); };
        });
        frame();
      },
      "cannot read .*SelfReader while it is already being updated");
}

}  // namespace
}  // namespace zeph::testing
