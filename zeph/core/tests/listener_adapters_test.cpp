// Listener adapters filtering real dispatches: passes, buttons, hovered and
// hit tests, press-outside edges under a prompt, a released view, and the
// release-outside capture pass.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/input_fixture.hpp"
#include "zeph/app.hpp"
#include "zeph/elements/div/listener_adapters.hpp"
#include "zeph/interactive.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::elements::div {
namespace {

using app::App;
using interactive::ButtonPressEvent;
using interactive::ButtonReleaseEvent;
using interactive::PointerButton;
using interactive::WheelEvent;
using testing::move_to;
using testing::press_at;
using testing::release_at;
using window::Window;

struct NoPrompt : window::WindowPrompt {
  view::AnyView view() override { return {}; }
};

struct ListenerAdaptersTest : testing::InputFixture {
  std::vector<std::string> calls;
  void add(window::MouseListener listener) {
    with_window([&](Window& w, App&) {
      w.rendered_frame().mouse_listeners.emplace_back(std::move(listener));
      return 0;
    });
  }
  auto record(std::string name) {
    return [this, name](const auto&, Window&, App&) { calls.push_back(name); };
  }
};

TEST_F(ListenerAdaptersTest, APressWithAnotherButtonDoesNothing) {
  const HitRegion hit = region({{0, 0}, {50, 50}});
  add(on_button_press(PointerButton::left(), hit, record("left")));
  add(on_button_press(PointerButton::back(), hit, record("back")));
  send(press_at(5, 5, PointerButton::right()));
  send(press_at(5, 5, PointerButton::forward()));
  EXPECT_TRUE(calls.empty());
  send(press_at(5, 5, PointerButton::back()));
  send(press_at(5, 5));
  EXPECT_EQ(calls, (std::vector<std::string>{"back", "left"}));
}

TEST_F(ListenerAdaptersTest, PressOutsideHoldsTheOriginEdgeAndWaitsWhileAPromptIsOpen) {
  const HitRegion hit = region({{10, 10}, {20, 20}});
  add(on_press_outside(hit, record("outside")));
  send(press_at(10, 10));
  EXPECT_TRUE(calls.empty()) << "the origin edge is inside";
  send(press_at(30, 30));
  EXPECT_EQ(calls, std::vector<std::string>{"outside"}) << "the far edge is outside";
  with_window([](Window& w, App&) {
    w.prompt = std::make_unique<NoPrompt>();
    return 0;
  });
  send(press_at(100, 100));
  EXPECT_EQ(calls.size(), 1u) << "a prompt is open";
}

TEST_F(ListenerAdaptersTest, AfterKeyboardInputOnlyTheCapturedRegionCountsAsHovered) {
  const HitRegion captured = region({{0, 0}, {50, 50}});
  const HitRegion other = region({{0, 0}, {50, 50}});
  add(on_button_press(PointerButton::left(), captured, record("captured")));
  add(on_button_press(PointerButton::left(), other, record("other")));
  send(move_to(5, 5));
  with_window([&](Window& w, App&) {
    w.captured_hit_region = captured.id;
    return 0;
  });
  // What a key press leaves behind (without the redraw it asks for, which
  // would replace the frame built here).
  with_window([&](Window& w, App&) {
    w.input_modality = window::InputModality::Keyboard;
    return 0;
  });
  // A press sets the pointer modality before the listeners run, so this is
  // checked through the hovered test directly.
  with_window([&](Window& w, App&) {
    EXPECT_TRUE(captured.is_hovered(w));
    EXPECT_FALSE(other.is_hovered(w));
    return 0;
  });
  send(press_at(5, 5));
  EXPECT_EQ(calls, (std::vector<std::string>{"other", "captured"})) << "the press itself is pointer input";
}

TEST_F(ListenerAdaptersTest, AScrollUnderAHoveredOverlayReachesTheScrollAdapterAndAPressDoesNot) {
  const HitRegion under = region({{0, 0}, {50, 50}});
  region({{0, 0}, {50, 50}}, 1 + 1);  // an overlay in front: hit, but nothing behind it is hovered
  add(on_scroll(under, record("scroll")));
  add(on_button_press(PointerButton::left(), under, record("press")));
  send(WheelEvent{{interactive::ScrollDelta::Kind::Lines, 0, 1}, {5, 5}, {}, 1});
  send(press_at(5, 5));
  EXPECT_EQ(calls, std::vector<std::string>{"scroll"});
}

TEST_F(ListenerAdaptersTest, AReleasedViewIsSkippedAndTheNextListenerRuns) {
  struct Counter {
    int presses = 0;
  };
  const HitRegion hit = region({{0, 0}, {50, 50}});
  auto weak = cell->update([](App& app) {
    auto entity = app.new_entity<Counter>([](auto&) { return Counter{}; });
    return entity.downgrade();
  });
  cell->update([](App&) {});  // the only strong handle is gone: the view is released
  add(on_button_press(PointerButton::left(), hit, record("front")));
  add(on_button_press(PointerButton::left(), hit,
                      app::context::Listener<Counter, std::function<void(Counter&, const ButtonPressEvent&, Window&,
                                                                         app::context::Context<Counter>&)>>{
                          [&](Counter& counter, const ButtonPressEvent&, Window&, app::context::Context<Counter>&) {
                            ++counter.presses;
                            calls.push_back("released view");
                          },
                          weak}));
  send(press_at(5, 5));
  EXPECT_EQ(calls, std::vector<std::string>{"front"});
}

TEST_F(ListenerAdaptersTest, ReleaseOutsideRunsInCaptureBeforeAFrontElementStopsTheBubble) {
  const HitRegion menu = region({{0, 0}, {10, 10}});
  const HitRegion front = region({{20, 20}, {10, 10}});
  add(on_release_outside(PointerButton::left(), menu, record("menu closes")));
  add(on_button_release(PointerButton::left(), front, [this](const ButtonReleaseEvent&, Window&, App& app) {
    calls.push_back("front stops");
    app.stop_propagation();
  }));
  send(release_at(25, 25));
  EXPECT_EQ(calls, (std::vector<std::string>{"menu closes", "front stops"}));

  calls.clear();
  with_window([](Window& w, App&) {
    w.rendered_frame().mouse_listeners.clear();
    return 0;
  });
  add(window::MouseListener([this](interactive::InputPayload, app::DispatchPhase phase, Window&, App& app) {
    if (phase == app::DispatchPhase::Capture) {
      calls.push_back("earlier capture stops");
      app.stop_propagation();
    }
  }));
  add(on_release_outside(PointerButton::left(), menu, record("menu closes")));
  send(release_at(25, 25));
  EXPECT_EQ(calls, std::vector<std::string>{"earlier capture stops"});
}

TEST_F(ListenerAdaptersTest, KeyAdaptersActInTheirPassOnly) {
  with_window([&](Window& w, App& app) {
    auto& tree = w.rendered_frame().dispatch_tree;
    tree.push_node();
    tree.on_key_event(key_adapter<KeyAdapterKind::KeyPress>(record("press bubble")));
    tree.on_key_event(key_adapter<KeyAdapterKind::KeyPressCapture>(record("press capture")));
    tree.on_key_event(key_adapter<KeyAdapterKind::KeyReleaseCapture>(record("release capture")));
    tree.on_modifiers_changed(modifier_change_adapter(record("modifiers")));
    tree.pop_node();
    (void)app;
    // Already keyboard input: the clean window is not drawn over this frame.
    w.input_modality = window::InputModality::Keyboard;
    w.invalidator->set_dirty(false);
    return 0;
  });
  send(interactive::KeyPressEvent{platform::Keystroke{"a", {}, {}}, false, false});
  send(interactive::KeyReleaseEvent{platform::Keystroke{"a", {}, {}}});
  send(interactive::ModifierChangeEvent{{}, true});
  EXPECT_EQ(calls, (std::vector<std::string>{"press capture", "press bubble", "release capture", "modifiers"}));
}

}  // namespace
}  // namespace zeph::elements::div
