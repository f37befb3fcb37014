// Whole frames drawn through the frame request handler on a recording
// platform window: layout, prepaint, paint and present of the root view,
// the frame swap, the views a change marks, text input, focus events,
// position listeners, and a draw that unwinds.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/panic.hpp"
#include "support/fake_elements.hpp"
#include "support/frame_draw_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/recording_native_window.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/element.hpp"
#include "zeph/window/frame_request.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {
namespace {

using app::App;
using app::AppCell;
using app::entity_map::EntityId;
using element::AnyElement;
using element::ElementDrawPhase;
using testing::FakeLeaf;
using testing::fixed_size;

using zeph::testing::quad_at;
using FrameDrawTest = zeph::testing::FrameDrawFixture;

TEST_F(FrameDrawTest, ARequestLaysOutPrepaintsPaintsAndPresentsTheRootView) {
  content = [this](Window&, App&) {
    FakeLeaf first = leaf("first");
    first.during_paint = [](element::Bounds bounds, Window& window, App&) {
      window.next_frame().scene.insert_primitive(quad_at(bounds));
    };
    testing::FakeContainer container{"container", std::nullopt, style::Style{}, journal, {}};
    container.children.push_back(AnyElement::make(std::move(first)));
    container.children.push_back(AnyElement::make(leaf("second")));
    return AnyElement::make(std::move(container));
  };
  draw();

  std::vector<std::pair<std::string, ElementDrawPhase>> steps;
  for (const auto& view : journal->views) steps.emplace_back(view.element, view.phase);
  using P = ElementDrawPhase;
  EXPECT_EQ(steps, (std::vector<std::pair<std::string, P>>{{"container", P::LayoutRequested},
                                                           {"first", P::LayoutRequested},
                                                           {"second", P::LayoutRequested},
                                                           {"container", P::Prepainted},
                                                           {"first", P::Prepainted},
                                                           {"second", P::Prepainted},
                                                           {"container", P::Painted},
                                                           {"first", P::Painted},
                                                           {"second", P::Painted}}));
  EXPECT_EQ(journal->find("container", P::Prepainted)->bounds, (element::Bounds{{0, 0}, {800, 600}}))
      << "the root fills the viewport";
  EXPECT_EQ(native->count("draw_scene"), 1u);

  with_window([&](Window& window, App&) {
    EXPECT_FALSE(window.is_drawing());
    EXPECT_FALSE(*window.present_pending->borrow());
    const FrameState& shown = window.rendered_frame();
    EXPECT_TRUE(shown.scene.finished());
    EXPECT_EQ(shown.scene.quads().size(), 1u);
    EXPECT_TRUE(shown.dispatch_tree.view_node_ids().contains(root_view)) << "the root view names its node";
    EXPECT_EQ(window.next_frame().dispatch_tree.len(), 0u) << "the old frame was emptied for reuse";
    EXPECT_EQ(window.next_frame().scene.paint_operations().size(), 0u);
    EXPECT_FALSE(window.next_frame().scene.finished());
  });

  // The next frame is built in the other record and swapped in.
  draw();
  with_window([&](Window& window, App&) { EXPECT_EQ(window.rendered_frame().scene.quads().size(), 1u); });
  EXPECT_EQ(native->count("draw_scene"), 2u);
}

TEST_F(FrameDrawTest, AChangedViewMarksItsAncestorsAndTheViewsThatReadIt) {
  const EntityId a{1, 10}, b{1, 11}, c{1, 12}, reader_of_x{1, 13}, x{1, 20};
  // The shown frame: a > b > c, and reader_of_x beside b; reader_of_x read x.
  auto shown_tree = [&](Window& window) {
    key_dispatch::DispatchTree& tree = window.rendered_frame().dispatch_tree;
    tree.clear();
    tree.push_node();
    tree.set_view_id(a);
    tree.push_node();
    tree.set_view_id(b);
    tree.push_node();
    tree.set_view_id(c);
    tree.pop_node();
    tree.pop_node();
    tree.push_node();
    tree.set_view_id(reader_of_x);
    tree.pop_node();
    tree.pop_node();
    window.element_states.rendered_frame().entity_readers[x].push_back(reader_of_x);
  };
  struct Case {
    const char* name;
    std::vector<EntityId> changed;
    std::vector<EntityId> already_marked;
    std::set<EntityId> marked;
  };
  const Case cases[] = {
      {"a view and its ancestors", {c}, {}, {a, b, c}},
      {"an entity outside the frame marks only its readers", {x}, {}, {reader_of_x, a}},
      {"the walk stops at the first view already marked", {c}, {b}, {b, c}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::set<EntityId> seen;
    content = [this, &seen](Window& window, App& app) {
      seen = window.dirty_views;
      (void)app;
      return AnyElement::make(leaf("root"));
    };
    with_window([&](Window& window, App& app) {
      shown_tree(window);
      window.dirty_views.insert(test_case.already_marked.begin(), test_case.already_marked.end());
      for (const EntityId entity : test_case.changed) EXPECT_TRUE(window.invalidator->mark_view_changed(entity, app));
    });
    handle_frame_request(*handler, false, false);
    EXPECT_EQ(seen, test_case.marked);
    with_window([&](Window& window, App&) {
      EXPECT_TRUE(window.dirty_views.empty()) << "emptied after painting";
      EXPECT_TRUE(window.invalidator->borrow()->dirty_views.empty());
    });
  }
}

// A text input handler with fixed answers.
struct FixedTextInput : platform::TextInputHandler {
  bool wants;
  InputMethodState state;
  FixedTextInput(bool w, InputMethodState s) : wants(w), state(s) {}
  bool wants_text_input() const override { return wants; }
  InputMethodState input_method_state() const override { return state; }
};

TEST_F(FrameDrawTest, ThePlatformLearnsOfTextInputOnlyWhenItChanges) {
  draw();
  draw();
  EXPECT_EQ(platform_calls("update_input_method_state"),
            (std::vector<std::string>{"update_input_method_state 0 0 0 0"}));
  EXPECT_EQ(platform_calls("set_text_input_blocked"), (std::vector<std::string>{"set_text_input_blocked true"}));
  EXPECT_EQ(native->text_input_handler, nullptr);

  // Two elements register handlers: the last one is handed to the platform.
  content = [this](Window&, App&) {
    FakeLeaf field = leaf("field");
    field.during_paint = [](element::Bounds, Window& window, App&) {
      auto& handlers = window.next_frame().text_input_handlers;
      handlers.push_back(std::make_unique<FixedTextInput>(false, InputMethodState{9, 9, 9, 9}));
      handlers.push_back(std::make_unique<FixedTextInput>(true, InputMethodState{1, 2, 3, 4}));
    };
    return AnyElement::make(std::move(field));
  };
  native->journal->clear();
  draw();
  draw();
  EXPECT_EQ(platform_calls("update_input_method_state"),
            (std::vector<std::string>{"update_input_method_state 1 2 3 4"}));
  EXPECT_EQ(platform_calls("set_text_input_blocked"), (std::vector<std::string>{"set_text_input_blocked false"}));
  ASSERT_NE(native->text_input_handler, nullptr);
  EXPECT_EQ(native->text_input_handler->input_method_state(), (InputMethodState{1, 2, 3, 4}));
}

struct FocusDrawTest : zeph::testing::FrameDrawFixture {
  std::optional<FocusHandle> outer, inner;

  void SetUp() override {
    FrameDrawFixture::SetUp();
    cell->update([&](App& app) {
      outer = FocusHandle::create(app.focus_table());
      inner = FocusHandle::create(app.focus_table());
    });
    // The content: a focusable element holding another.
    content = [this](Window&, App&) {
      FakeLeaf element = leaf("focusable");
      element.during_prepaint = [this](Window& window, App&) {
        key_dispatch::DispatchTree& tree = window.next_frame().dispatch_tree;
        tree.set_focus_id(outer->id());
        tree.push_node();
        tree.set_focus_id(inner->id());
        tree.pop_node();
      };
      return AnyElement::make(std::move(element));
    };
    with_window([](Window& window, App&) { *window.active->borrow_mut() = true; });
  }
};

TEST_F(FocusDrawTest, AListenerThatMovesFocusCausesExactlyOneMoreFrame) {
  int listener_calls = 0;
  with_window([&](Window& window, App& app) {
    window.focus(*outer, app);
    auto [subscription, activate] = window.focus_listeners.insert(
        subscription::Unit{}, [&](const WindowFocusChange&, Window& w, App& a) {
          if (++listener_calls == 1) w.focus(*inner, a);
          return true;
        });
    activate();
    std::move(subscription).detach();
  });
  draw();
  EXPECT_EQ(listener_calls, 1);
  with_window([&](Window& window, App&) {
    EXPECT_TRUE(window.invalidator->borrow()->dirty) << "the moved focus asks for another frame";
    EXPECT_TRUE(window.refreshing);
  });
  handle_frame_request(*handler, false, false);
  EXPECT_EQ(listener_calls, 2) << "the frame with the new focus reports it";
  with_window([&](Window& window, App&) {
    EXPECT_FALSE(window.invalidator->borrow()->dirty) << "and asks for nothing more";
    EXPECT_EQ(window.rendered_frame().focus_path(), (FocusPath{outer->id(), inner->id()}));
  });
}

TEST_F(FocusDrawTest, LosingFocusToNothingRunsTheFocusLostListenersFirst) {
  std::vector<std::string> events;
  with_window([&](Window& window, App& app) {
    window.focus(*inner, app);
    auto [lost, activate_lost] = window.focus_lost_listeners.insert(subscription::Unit{}, [&](Window& w, App&) {
      events.push_back("lost while the path held " + std::to_string(w.last_lost_focus_path.size()) + " ids");
      return true;
    });
    activate_lost();
    std::move(lost).detach();
    auto [changed, activate_changed] = window.focus_listeners.insert(
        subscription::Unit{}, [&](const WindowFocusChange& change, Window& w, App&) {
          events.push_back("focus from " + std::to_string(change.previous.size()) + " to " +
                           std::to_string(change.current.size()) + ", lost path " +
                           std::to_string(w.last_lost_focus_path.size()));
          return true;
        });
    activate_changed();
    std::move(changed).detach();
  });
  draw();
  EXPECT_EQ(events, (std::vector<std::string>{"focus from 0 to 2, lost path 0"}));
  events.clear();
  with_window([](Window& window, App& app) { window.blur(app); });
  handle_frame_request(*handler, false, false);
  EXPECT_EQ(events, (std::vector<std::string>{"lost while the path held 2 ids", "focus from 2 to 0, lost path 0"}));
}

TEST_F(FocusDrawTest, FocusOutFiresWhenItsIdLeavesThePathAndEndsWithItsView) {
  struct Owner {};
  std::optional<app::Entity<Owner>> owner;
  std::vector<std::string> calls;
  with_window([&](Window& window, App& app) {
    owner = app.new_entity<Owner>([](auto&) { return Owner{}; });
    const view::AnyView view{*owner, nullptr};
    std::move(window.on_focus_out(*inner, view::AnyWeakView::of(view),
                                  [&](const view::AnyView& seen, const WindowFocusChange& change, Window&, App&) {
                                    calls.push_back("out of a path of " + std::to_string(change.previous.size()) +
                                                    ", view " + std::to_string(seen.entity.entity_id() ==
                                                                               owner->entity_id()));
                                  },
                                  app))
        .detach();
    window.focus(*inner, app);
  });
  draw();
  EXPECT_TRUE(calls.empty()) << "gaining focus is not losing it";
  struct Step {
    const char* name;
    bool focus_inner;  // else the outer element
    std::vector<std::string> calls;
  };
  const Step steps[] = {
      {"the id leaves the path", false, {"out of a path of 2, view 1"}},
      {"the id joins the path again", true, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    calls.clear();
    with_window([&](Window& window, App& app) { window.focus(step.focus_inner ? *inner : *outer, app); });
    handle_frame_request(*handler, false, false);
    EXPECT_EQ(calls, step.calls);
  }
  // The view is gone: the listener is dropped instead of called.
  owner.reset();
  cell->update([](App&) {});
  with_window([&](Window& window, App& app) { window.focus(*outer, app); });
  handle_frame_request(*handler, false, false);
  EXPECT_TRUE(calls.empty());
  with_window([](Window& window, App&) {
    EXPECT_FALSE(window.focus_listeners.has_emitter(subscription::Unit{})) << "the listener was dropped";
  });
  with_window([&](Window& window, App& app) { window.focus(*inner, app); });
  handle_frame_request(*handler, false, false);
  with_window([&](Window& window, App& app) { window.focus(*outer, app); });
  handle_frame_request(*handler, false, false);
  EXPECT_TRUE(calls.empty());
}

TEST_F(FrameDrawTest, PositionListenersRunAfterTheDrawAndNoneStopsTheOthers) {
  std::vector<std::string> calls;
  content = [&](Window&, App&) {
    FakeLeaf element = leaf("tracker");
    element.during_paint = [&](element::Bounds, Window& window, App&) {
      auto& listeners = *window.next_frame().position_listeners;
      listeners.push_back(std::make_shared<const std::function<void(const PointerPositionRecord&, Window&, App&)>>(
          [&](const PointerPositionRecord& record, Window& w, App& app) {
            calls.push_back("first, flag " + std::to_string(record.flag) + ", drawing " +
                            std::to_string(w.is_drawing()));
            app.stop_propagation();
            w.prevented_default = false;
          }));
      listeners.push_back(std::make_shared<const std::function<void(const PointerPositionRecord&, Window&, App&)>>(
          [&](const PointerPositionRecord&, Window& w, App& app) {
            calls.push_back("second, propagating " + std::to_string(app.event_propagating()) + ", prevented " +
                            std::to_string(w.prevented_default));
          }));
    };
    return AnyElement::make(std::move(element));
  };
  draw();
  EXPECT_EQ(calls, (std::vector<std::string>{"first, flag 1, drawing 0", "second, propagating 1, prevented 1"}));
}

TEST_F(FrameDrawTest, APanicInsideTheDrawLeavesTheWindowReadyForTheNextFrame) {
  bool fail = true;
  content = [&](Window&, App&) {
    FakeLeaf element = leaf("fragile");
    if (fail) element.fail = testing::FailIn::Prepaint;
    return AnyElement::make(std::move(element));
  };
  EXPECT_THROW(draw(), foundation::PanicError);

  EXPECT_FALSE(cell->is_borrowed());
  EXPECT_EQ(arena::current_arena(), nullptr);
  with_window([&](Window& window, App& app) {
    EXPECT_FALSE(window.is_drawing());
    EXPECT_TRUE(window.invalidator->borrow()->dirty) << "no picture came of it";
    EXPECT_EQ(window.next_frame().dispatch_tree.len(), 0u);
    EXPECT_TRUE(window.draw_context.element_id_stack.empty());
    EXPECT_FALSE(app.element_arena().is_borrowed());
    // Every cell can be borrowed again.
    *window.present_pending->borrow_mut() = false;
    (void)window.next_frame_callbacks->borrow_mut();
    (void)window.input_rate_meter->borrow_mut();
    (void)window.active->borrow_mut();
  });

  fail = false;
  journal->views.clear();
  handle_frame_request(*handler, false, false);
  ASSERT_NE(journal->find("fragile", ElementDrawPhase::Painted), nullptr);
  EXPECT_EQ(native->count("draw_scene"), 1u);
}

TEST_F(FocusDrawTest, APanicInAFocusListenerLeavesTheWindowIdle) {
  bool fail = true;
  with_window([&](Window& window, App& app) {
    window.focus(*outer, app);
    auto [subscription, activate] =
        window.focus_listeners.insert(subscription::Unit{}, [&](const WindowFocusChange&, Window&, App&) {
          if (fail) foundation::panic("listener failed");
          return true;
        });
    activate();
    std::move(subscription).detach();
  });
  EXPECT_THROW(draw(), foundation::PanicError);
  with_window([&](Window& window, App&) {
    EXPECT_FALSE(window.is_drawing());
    EXPECT_FALSE(*window.present_pending->borrow());
  });
  fail = false;
  journal->views.clear();
  handle_frame_request(*handler, false, false);
  EXPECT_NE(journal->find("focusable", ElementDrawPhase::Painted), nullptr);
}

TEST_F(FrameDrawTest, AWindowUpdateThatUnwindsPutsTheWindowBack) {
  EXPECT_THROW(with_window([](Window&, App&) { foundation::panic("inside a window update"); }),
               foundation::PanicError);
  const bool found = cell->update([&](App& app) {
    return app.update_window_id(id, [](view::AnyView, Window&, App&) {}).has_value();
  });
  EXPECT_TRUE(found) << "the window is still in its slot";
}

TEST_F(FrameDrawTest, TheAccessibilityDecisionIsTakenAtTheStartAndTheEndOfADraw) {
  testing::LogCapture logs;
  struct Case {
    const char* name;
    bool disabled;
    bool forced;
    bool active;
    bool sent;
  };
  const Case cases[] = {
      {"nothing listens", false, false, false, false},
      {"an assistive technology listens", false, false, true, true},
      {"forced on", false, true, false, true},
      {"disabled wins over forced", true, true, true, false},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    native->journal->clear();
    logs.clear();
    std::uint64_t begun_before = 0;
    with_window([&](Window& window, App&) {
      window.accessibility_disabled = test_case.disabled;
      window.accessibility_forced = test_case.forced;
      *window.accessibility_active->borrow_mut() = test_case.active;
      begun_before = window.accessibility.frames_begun();
    });
    draw();
    with_window([&](Window& window, App&) {
      EXPECT_EQ(window.accessibility.frames_begun() - begun_before, test_case.sent ? 1u : 0u);
      EXPECT_EQ(window.accessibility_building, test_case.sent);
    });
    EXPECT_EQ(native->count("update_accessibility_tree"), test_case.sent ? 1u : 0u);
    const auto messages = logs.messages("zeph::window");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Sending a11y tree update: 0 nodes"), test_case.sent ? 1 : 0);
  }
}

}  // namespace
}  // namespace zeph::window
