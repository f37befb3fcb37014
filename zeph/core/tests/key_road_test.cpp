// The key road on a recording platform: modifier taps, key releases,
// unstopped presses, multi-keystroke bindings with their timeout and
// replay, a dirty window drawn before matching, action routing phases and
// pointer hiding.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_elements.hpp"
#include "support/input_fixture.hpp"
#include "zeph/action.hpp"
#include "zeph/app.hpp"
#include "zeph/element.hpp"
#include "zeph/interactive.hpp"
#include "zeph/key_dispatch.hpp"
#include "zeph/keymap.hpp"
#include "zeph/window.hpp"
#include "zeph/window/focus.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {
namespace {

using app::App;
using app::DispatchPhase;
using app::KeystrokeEvent;
using interactive::InputPayload;
using interactive::KeyPressEvent;
using interactive::KeyReleaseEvent;
using interactive::ModifierChangeEvent;
using platform::Keystroke;
using platform::Modifiers;

struct First : action::UnitAction<First> {
  static constexpr std::string_view action_name = "test::First";
};
struct Second : action::UnitAction<Second> {
  static constexpr std::string_view action_name = "test::Second";
};

std::string phase_name(DispatchPhase phase) { return phase == DispatchPhase::Capture ? "capture" : "bubble"; }

// Wants text and records what it was given.
struct TextSink : platform::TextInputHandler {
  std::shared_ptr<std::vector<std::string>> inserted;
  explicit TextSink(std::shared_ptr<std::vector<std::string>> into) : inserted(std::move(into)) {}
  void replace_text_in_range(std::optional<std::pair<std::size_t, std::size_t>>, std::string_view text, Window&,
                             App&) override {
    inserted->emplace_back(text);
  }
};

// The shown frame: a root node and one focusable node under it; the focus
// sits on the inner node.
struct KeyRoadTest : testing::InputFixture {
  std::optional<FocusHandle> inner_focus;
  std::vector<std::string> log;

  void SetUp() override {
    InputFixture::SetUp();
    with_window([&](Window& w, App& app) {
      inner_focus = FocusHandle::create(app.focus_table());
      key_dispatch::DispatchTree& tree = w.rendered_frame().dispatch_tree;
      tree.push_node();
      tree.push_node();
      tree.set_focus_id(inner_focus->id());
      tree.pop_node();
      tree.pop_node();
      w.focused = inner_focus->id();
      // Already keyboard input, so a key press changes no modality and the
      // clean window is not drawn over the frame built here.
      w.input_modality = InputModality::Keyboard;
      w.invalidator->set_dirty(false);
      return 0;
    });
  }
  void bind(const char* keystrokes, std::unique_ptr<action::Action> action) {
    with_window([&](Window& w, App&) {
      std::vector<keymap::KeyBinding> one;
      one.push_back(*keymap::KeyBinding::load(keystrokes, std::move(action)));
      w.shared_keymap->borrow_mut()->add_bindings(std::move(one));
      return 0;
    });
  }
  // An action listener of the node that logs "<name> <action> <phase>".
  template <class A>
  void on_action(DispatchNodeId node, std::string name, std::function<void(DispatchPhase, App&)> act = {}) {
    with_window([&](Window& w, App&) {
      auto& tree = w.rendered_frame().dispatch_tree;
      tree.reenter_node(node);
      tree.on_action(type_identity<A>(),
                     std::make_shared<const std::function<void(const action::Action&, DispatchPhase, Window&, App&)>>(
                         [this, name, act](const action::Action& action, DispatchPhase phase, Window&, App& app) {
                           log.push_back(name + " " + std::string(action.name()) + " " + phase_name(phase));
                           if (act) act(phase, app);
                         }));
      while (!tree.node_stack().empty()) tree.pop_node();
      return 0;
    });
  }
  void on_key(DispatchNodeId node, std::string name) {
    with_window([&](Window& w, App&) {
      auto& tree = w.rendered_frame().dispatch_tree;
      tree.reenter_node(node);
      tree.on_key_event(std::make_shared<const std::function<void(InputPayload, DispatchPhase, Window&, App&)>>(
          [this, name](InputPayload payload, DispatchPhase phase, Window&, App&) {
            std::string what = payload.is<KeyPressEvent>()     ? "press"
                               : payload.is<KeyReleaseEvent>() ? "release"
                                                               : "modifiers";
            if (const auto* press = payload.as<KeyPressEvent>(); press && press->text_input_first) what += " text-first";
            log.push_back(name + " " + what + " " + phase_name(phase));
          }));
      while (!tree.node_stack().empty()) tree.pop_node();
      return 0;
    });
  }
  std::vector<subscription::Subscription> watch_keystrokes() {
    std::vector<subscription::Subscription> kept;
    cell->update([&](App& app) {
      kept.push_back(app.intercept_keystrokes([this](KeystrokeEvent event, Window&, App&) {
        log.push_back("intercept " + event.keystroke.key);
        return true;
      }));
      kept.push_back(app.observe_keystrokes([this](KeystrokeEvent event, Window&, App&) {
        log.push_back("observe " + event.keystroke.key + (event.action ? " " + std::string(event.action->name()) : ""));
        return true;
      }));
    });
    return kept;
  }
  static ModifierChangeEvent modifiers(bool shift, bool control) {
    Modifiers held;
    held.shift = shift;
    held.control = control;
    return {held, false};
  }
  static KeyPressEvent press(const char* text, std::optional<std::string> typed = std::nullopt) {
    Keystroke keystroke = *Keystroke::parse(text);
    keystroke.typed_text = std::move(typed);
    return {keystroke, false, false};
  }
};

TEST_F(KeyRoadTest, ALoneShiftTapIsAKeystrokeThatSkipsTheInterceptors) {
  bind("shift", std::make_unique<First>());
  on_action<First>(0, "root");
  auto kept = watch_keystrokes();
  struct Case {
    const char* name;
    std::vector<interactive::WindowInput> events;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"shift alone",
       {modifiers(true, false), modifiers(false, false)},
       {"root test::First capture", "root test::First bubble"}},
      {"shift with a key",
       {modifiers(true, false), press("shift-a", "A"), modifiers(false, false)},
       {"intercept a", "observe a"}},
      {"shift then control",
       {modifiers(true, false), modifiers(true, true), modifiers(false, true), modifiers(false, false)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    for (const interactive::WindowInput& event : c.events) send(event);
    EXPECT_EQ(log, c.log);
  }
}

TEST_F(KeyRoadTest, AKeyReleaseReachesTheKeyListenersOnly) {
  bind("a", std::make_unique<First>());
  on_action<First>(0, "root");
  on_key(1, "inner");
  auto kept = watch_keystrokes();
  send(KeyReleaseEvent{*Keystroke::parse("a")});
  EXPECT_EQ(log, (std::vector<std::string>{"inner release capture", "inner release bubble"}));
}

TEST_F(KeyRoadTest, AnUnstoppedPressRunsTheKeyListenersInBothPhasesAndTheObserversWithoutAction) {
  on_key(0, "root");
  on_key(1, "inner");
  auto kept = watch_keystrokes();
  const DispatchOutcome outcome = send(press("x", "x"));
  EXPECT_EQ(log, (std::vector<std::string>{"intercept x", "root press capture", "inner press capture",
                                           "inner press bubble", "root press bubble", "observe x"}));
  EXPECT_TRUE(outcome.still_propagating);
}

TEST_F(KeyRoadTest, AnInterceptorThatStopsAKeystrokeKeepsItFromTheBindings) {
  bind("a", std::make_unique<First>());
  on_action<First>(0, "root");
  auto kept = cell->update([](App& app) {
    return app.intercept_keystrokes([](KeystrokeEvent, Window&, App& a) {
      a.stop_propagation();
      return true;
    });
  });
  EXPECT_FALSE(send(press("a")).still_propagating);
  EXPECT_TRUE(log.empty());
}

TEST_F(KeyRoadTest, APrefixWithoutBindingOrTextWaitsWithoutATimeoutForTheNextKey) {
  bind("ctrl-k ctrl-s", std::make_unique<First>());
  on_action<First>(0, "root");
  int pending_notices = 0;
  auto [subscription, activate] = with_window([&](Window& w, App&) {
    return w.pending_input_observers.insert(subscription::Unit{}, [&](Window&, App&) {
      ++pending_notices;
      return true;
    });
  });
  activate();
  const DispatchOutcome first = send(press("ctrl-k"));
  EXPECT_FALSE(first.still_propagating);
  with_window([](Window& w, App&) {
    EXPECT_TRUE(w.pending_keystrokes.has_value());
    EXPECT_FALSE(w.pending_keystrokes->timeout.has_value());
    return 0;
  });
  EXPECT_EQ(pending_notices, 1);
  send(press("ctrl-s"));
  EXPECT_EQ(log, (std::vector<std::string>{"root test::First capture", "root test::First bubble"}));
  EXPECT_FALSE(with_window([](Window& w, App&) { return w.pending_keystrokes.has_value(); }));
}

TEST_F(KeyRoadTest, AfterTheTimeoutTheBoundPrefixIsReplayed) {
  bind("ctrl-k", std::make_unique<Second>());
  bind("ctrl-k ctrl-s", std::make_unique<First>());
  on_action<Second>(0, "root", [](DispatchPhase, App& app) { app.stop_propagation(); });
  const auto started = std::chrono::steady_clock::now();
  send(press("ctrl-k"));
  EXPECT_TRUE(with_window([](Window& w, App&) { return w.pending_keystrokes->timeout.has_value(); }));
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(platform->dispatcher->run_until([&] { return !log.empty(); }, std::chrono::milliseconds(1300)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  EXPECT_EQ(log, std::vector<std::string>{"root test::Second capture"});
  EXPECT_FALSE(with_window([](Window& w, App&) { return w.pending_keystrokes.has_value(); }));
}

TEST_F(KeyRoadTest, TypedTextThatATextHandlerWantsIsInsertedWhenThePrefixTimesOut) {
  bind("a b", std::make_unique<First>());
  on_key(1, "inner");
  auto inserted = std::make_shared<std::vector<std::string>>();
  native->text_input_handler = std::make_unique<TextSink>(inserted);
  send(press("a", "a"));
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(with_window([](Window& w, App&) { return w.pending_keystrokes->timeout.has_value(); }))
      << "the handler wants text";
  ASSERT_TRUE(platform->dispatcher->run_until([&] { return !inserted->empty(); }, std::chrono::milliseconds(1300)));
  EXPECT_EQ(*inserted, std::vector<std::string>{"a"});
  EXPECT_EQ(log, (std::vector<std::string>{"inner press text-first capture", "inner press text-first bubble"}));
  EXPECT_NE(native->text_input_handler, nullptr) << "the handler was given back";
}

TEST_F(KeyRoadTest, APressAfterTheFocusMovedDiscardsThePendingKeystrokes) {
  bind("ctrl-k ctrl-s", std::make_unique<First>());
  on_action<First>(0, "root");
  send(press("ctrl-k"));
  with_window([](Window& w, App&) {
    w.focused.reset();  // moved without the focus operations, which would clear it themselves
    return 0;
  });
  send(press("ctrl-s"));
  EXPECT_TRUE(log.empty());
}

TEST_F(KeyRoadTest, ADirtyWindowIsDrawnBeforeTheKeystrokeIsMatched) {
  bind("a", std::make_unique<First>());
  auto journal = std::make_shared<testing::Journal>();
  with_window([&](Window& w, App&) {
    w.root_view->render = [&, journal](Window&, App&) {
      testing::FakeLeaf leaf{"leaf", std::nullopt, testing::fixed_size(10, 10), journal, testing::FailIn::Nowhere,
                             nullptr, nullptr, nullptr};
      leaf.during_paint = [&](element::Bounds, Window& window, App&) {
        // The view's node takes the focus in the new frame.
        window.next_frame().dispatch_tree.set_focus_id(inner_focus->id());
        window.next_frame().dispatch_tree.on_action(
            type_identity<First>(),
            std::make_shared<const std::function<void(const action::Action&, DispatchPhase, Window&, App&)>>(
                [&](const action::Action&, DispatchPhase phase, Window&, App&) {
                  log.push_back("drawn " + phase_name(phase));
                }));
      };
      return element::AnyElement::make(std::move(leaf));
    };
    w.schedule_redraw();
    return 0;
  });
  send(press("a"));
  EXPECT_EQ(log, (std::vector<std::string>{"drawn capture", "drawn bubble"}));
}

TEST_F(KeyRoadTest, ABubbleHandlerEndsTheActionUnlessItSetsPropagationAgain) {
  on_action<First>(0, "root");
  on_action<First>(1, "inner");
  const auto route = [&] {
    log.clear();
    with_window([](Window& w, App& app) {
      w.route_action(1, First{}, app);
      return 0;
    });
  };
  route();
  EXPECT_EQ(log, (std::vector<std::string>{"root test::First capture", "inner test::First capture",
                                           "inner test::First bubble"}));

  with_window([](Window& w, App&) {
    w.rendered_frame().dispatch_tree.clear();
    w.rendered_frame().dispatch_tree.push_node();
    w.rendered_frame().dispatch_tree.push_node();
    w.rendered_frame().dispatch_tree.pop_node();
    w.rendered_frame().dispatch_tree.pop_node();
    return 0;
  });
  on_action<First>(0, "root");
  on_action<First>(1, "inner", [](DispatchPhase phase, App& app) {
    if (phase == DispatchPhase::Capture) app.stop_propagation();
  });
  route();
  EXPECT_EQ(log, (std::vector<std::string>{"root test::First capture", "inner test::First capture"}))
      << "a capture listener that clears propagation ends the action";

  with_window([](Window& w, App&) {
    w.rendered_frame().dispatch_tree.clear();
    w.rendered_frame().dispatch_tree.push_node();
    w.rendered_frame().dispatch_tree.push_node();
    w.rendered_frame().dispatch_tree.pop_node();
    w.rendered_frame().dispatch_tree.pop_node();
    return 0;
  });
  on_action<First>(0, "root");
  on_action<First>(1, "inner", [](DispatchPhase phase, App& app) {
    if (phase == DispatchPhase::Bubble) app.set_event_propagating(true);
  });
  bool global_bubble = false;
  cell->update([&](App& app) {
    app.on_action<First>([&](const action::Action&, DispatchPhase phase, App&) {
      if (phase == DispatchPhase::Bubble) global_bubble = true;
    });
  });
  route();
  EXPECT_EQ(log, (std::vector<std::string>{"root test::First capture", "inner test::First capture",
                                           "inner test::First bubble", "root test::First bubble"}));
  EXPECT_FALSE(global_bubble) << "the root's bubble handler ended it";
}

TEST_F(KeyRoadTest, ThePointerHidesOnTypingAndInModeTwoAfterAKeyboardAction) {
  bind("ctrl-a", std::make_unique<First>());
  on_action<First>(1, "inner");
  struct Case {
    std::uint8_t mode;
    int hides_after_typing;
    int hides_after_action;
  };
  for (const Case c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 1, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    cell->update([&](App& app) { app.cursor_hide_mode = c.mode; });
    platform->hides = 0;
    send(press("x", "x"));
    EXPECT_EQ(platform->hides, c.hides_after_typing);
    platform->hides = 0;
    send(press("ctrl-a"));
    EXPECT_EQ(platform->hides, c.hides_after_action);
  }
}

TEST_F(KeyRoadTest, ModifierListenersRunFromTheFocusUpAfterTheKeyListeners) {
  on_key(1, "inner");
  with_window([&](Window& w, App&) {
    auto& tree = w.rendered_frame().dispatch_tree;
    for (DispatchNodeId node : {DispatchNodeId{0}, DispatchNodeId{1}}) {
      tree.reenter_node(node);
      tree.on_modifiers_changed(
          std::make_shared<const std::function<void(const ModifierChangeEvent&, Window&, App&)>>(
              [this, node](const ModifierChangeEvent& event, Window&, App&) {
                log.push_back("modifiers " + std::to_string(node) + (event.modifiers.shift ? " shift" : ""));
              }));
      while (!tree.node_stack().empty()) tree.pop_node();
    }
    return 0;
  });
  send(modifiers(true, false));
  EXPECT_EQ(log, (std::vector<std::string>{"inner modifiers capture", "inner modifiers bubble", "modifiers 1 shift",
                                           "modifiers 0 shift"}));
  EXPECT_TRUE(with_window([](Window& w, App&) { return w.modifiers.shift; }));
}

TEST_F(KeyRoadTest, AnActionIsReachableFromTheFocusedPathOnly) {
  on_action<First>(1, "inner");
  First first;
  Second second;
  EXPECT_TRUE(with_window([&](Window& w, App& app) { return w.action_reachable(first, app); }));
  EXPECT_FALSE(with_window([&](Window& w, App& app) { return w.action_reachable(second, app); }));
  with_window([](Window& w, App&) {
    w.focused.reset();
    return 0;
  });
  EXPECT_FALSE(with_window([&](Window& w, App& app) { return w.action_reachable(first, app); })) << "the root only";
}

}  // namespace
}  // namespace zeph::window
