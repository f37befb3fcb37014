// The input entry and the pointer road on a recording platform: listener
// passes and propagation, drags and file drags, pointer shapes, hover after
// keyboard input, focus under nested focusable elements, the input-rate
// meter, and pointer watchers.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/input_fixture.hpp"
#include "zeph/app.hpp"
#include "zeph/interactive.hpp"
#include "zeph/window.hpp"
#include "zeph/window/focus.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {
namespace {

using app::App;
using app::DispatchPhase;
using interactive::ButtonPressEvent;
using interactive::ButtonReleaseEvent;
using interactive::FileDragEvent;
using interactive::InputPayload;
using interactive::PointerButton;
using interactive::PointerExitEvent;
using interactive::PointerMoveEvent;
using platform::CursorStyle;
using testing::move_to;
using testing::press_at;
using testing::release_at;

using PointerDispatchTest = testing::InputFixture;

std::string phase_name(DispatchPhase phase) { return phase == DispatchPhase::Capture ? "capture" : "bubble"; }

TEST_F(PointerDispatchTest, CaptureRunsInRegistrationOrderAndBubbleInReverse) {
  std::vector<std::string> calls;
  for (std::string name : {"a", "b", "c"}) {
    listen([&calls, name](InputPayload payload, DispatchPhase phase, Window&, App&) {
      if (payload.is<PointerMoveEvent>()) calls.push_back(name + " " + phase_name(phase));
    });
  }
  const DispatchOutcome outcome = send(move_to(5, 5));
  EXPECT_EQ(calls, (std::vector<std::string>{"a capture", "b capture", "c capture", "c bubble", "b bubble",
                                             "a bubble"}));
  EXPECT_TRUE(outcome.still_propagating);
  EXPECT_FALSE(outcome.prevented_default);
}

TEST_F(PointerDispatchTest, PropagationIsLookedAtAfterACallNeverBeforeTheFirst) {
  struct Case {
    const char* name;
    std::string stopper;
    DispatchPhase stop_in;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"the first capture listener stops", "a", DispatchPhase::Capture, {"a capture"}},
      {"a bubble listener stops", "b", DispatchPhase::Bubble, {"a capture", "b capture", "b bubble"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_window([](Window& w, App&) {
      w.rendered_frame().mouse_listeners.clear();
      return 0;
    });
    std::vector<std::string> calls;
    for (std::string name : {"a", "b"}) {
      listen([&calls, &c, name](InputPayload, DispatchPhase phase, Window&, App& app) {
        calls.push_back(name + " " + phase_name(phase));
        if (name == c.stopper && phase == c.stop_in) app.stop_propagation();
      });
    }
    // A stop left over from an earlier event does not count: dispatch sets
    // the flag before the first listener.
    cell->update([](App& app) { app.stop_propagation(); });
    const DispatchOutcome outcome = send(press_at(1, 1));
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(outcome.still_propagating);
  }
}

TEST_F(PointerDispatchTest, ListenersAddedDuringDispatchAreDroppedAndTheListIsKept) {
  int added_calls = 0;
  listen([&](InputPayload, DispatchPhase phase, Window& w, App&) {
    if (phase != DispatchPhase::Capture) return;
    w.rendered_frame().mouse_listeners.emplace_back(
        MouseListener([&](InputPayload, DispatchPhase, Window&, App&) { ++added_calls; }));
  });
  send(move_to(1, 1));
  send(move_to(2, 2));
  EXPECT_EQ(added_calls, 0);
  EXPECT_EQ(with_window([](Window& w, App&) { return w.rendered_frame().mouse_listeners.size(); }), 1u);
}

TEST_F(PointerDispatchTest, AReleaseDuringADragRunsTheDropListenersThenEndsTheDrag) {
  std::vector<bool> drag_seen;
  listen([&](InputPayload payload, DispatchPhase phase, Window&, App& app) {
    if (payload.is<ButtonReleaseEvent>() && phase == DispatchPhase::Bubble) drag_seen.push_back(app.active_drag().has_value());
  });
  cell->update([](App& app) { app.active_drag() = app::ActiveDrag{std::make_shared<int>(1), std::nullopt, {}, {}, {}}; });
  settle();
  send(move_to(3, 3));
  EXPECT_TRUE(dirty()) << "a move during a drag redraws";
  settle();
  send(release_at(3, 3));
  EXPECT_EQ(drag_seen, std::vector<bool>{true});
  EXPECT_FALSE(cell->update([](App& app) { return app.active_drag().has_value(); }));
  EXPECT_TRUE(dirty());
}

TEST_F(PointerDispatchTest, TheViewportHoldsZeroButNotTheFarEdgeNorNegativeZero) {
  struct Case {
    float x, y;
    bool inside;
  };
  const Case cases[] = {{0, 0, true}, {800, 10, false}, {10, 600, false}, {-0.0f, 10, false}, {799.5f, 599.5f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
    send(move_to(c.x, c.y));
    EXPECT_EQ(with_window([](Window& w, App&) { return w.pointer_inside; }), c.inside);
  }
  send(PointerExitEvent{{5, 5}, std::nullopt, {}});
  EXPECT_FALSE(with_window([](Window& w, App&) { return w.pointer_inside; })) << "an exit is outside wherever it is";
}

TEST_F(PointerDispatchTest, AFileDropReachesListenersAsALeftReleaseWithOneClickAndNoModifiers) {
  std::vector<ButtonReleaseEvent> releases;
  listen([&](InputPayload payload, DispatchPhase phase, Window&, App&) {
    if (const auto* release = payload.as<ButtonReleaseEvent>(); release && phase == DispatchPhase::Capture) {
      releases.push_back(*release);
    }
  });
  platform::Modifiers held;
  held.shift = true;
  send(interactive::ModifierChangeEvent{held, false});
  send(FileDragEvent{FileDragEvent::Enter{{10, 20}, {{"/tmp/a.txt"}}}});
  EXPECT_TRUE(cell->update([](App& app) { return app.active_drag().has_value(); })) << "enter makes a drag of the paths";
  send(FileDragEvent{FileDragEvent::Drop{{11, 21}}});
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].position, (geometry::Point<float>{11, 21}));
  EXPECT_EQ(releases[0].click_count, 1u);
  EXPECT_EQ(releases[0].button, PointerButton::left());
  EXPECT_EQ(releases[0].modifiers, platform::Modifiers{});
  EXPECT_EQ(platform->activations, 1);
  EXPECT_FALSE(cell->update([](App& app) { return app.active_drag().has_value(); })) << "the drop ends the drag";
  EXPECT_TRUE(with_window([](Window& w, App&) { return w.modifiers.shift; })) << "stored modifiers stay";
}

TEST_F(PointerDispatchTest, AFileDragEnterHandsTheListenersAMoveWithTheLeftButtonHeld) {
  std::vector<PointerMoveEvent> moves;
  listen([&](InputPayload payload, DispatchPhase phase, Window&, App&) {
    if (const auto* move = payload.as<PointerMoveEvent>(); move && phase == DispatchPhase::Capture) moves.push_back(*move);
  });
  send(FileDragEvent{FileDragEvent::Enter{{4, 5}, {{"/tmp/a"}}}});
  send(FileDragEvent{FileDragEvent::Over{{6, 7}}});
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[1].position, (geometry::Point<float>{6, 7}));
  EXPECT_EQ(moves[1].pressed_button, PointerButton::left());
  const auto paths = cell->update([](App& app) { return *std::static_pointer_cast<platform::ExternalPaths>(app.active_drag()->value); });
  EXPECT_EQ(paths.paths, std::vector<std::filesystem::path>{"/tmp/a"});
}

TEST_F(PointerDispatchTest, ALeaveDropsTheDragUnlessItWasParkedAndADragOutParksIt) {
  int provided = 0;
  const auto start_drag = [&] {
    cell->update([&](App& app) {
      app::ActiveDrag drag;
      drag.value = std::make_shared<int>(1);
      drag.external_payload = app::ExternalDragPayloadProvider([&](Window&, App&) {
        ++provided;
        return std::optional(app::ExternalDragPayload{{"/tmp/out.png"}});
      });
      app.active_drag() = std::move(drag);
    });
  };
  const auto dragging = [&] { return cell->update([](App& app) { return app.active_drag().has_value(); }); };

  // No system drag possible: the drag stays and the provider is not asked.
  start_drag();
  send(PointerMoveEvent{{900, 10}, PointerButton::left(), {}});
  EXPECT_TRUE(dragging());
  EXPECT_EQ(provided, 0);
  send(FileDragEvent{FileDragEvent::Leave{}});
  EXPECT_FALSE(dragging()) << "a leave drops a drag that was not parked";

  // Pulled out past the left edge (-0 counts as outside): the platform starts
  // a system drag and the drag is parked.
  native->external_drag_possible = true;
  native->external_drag_starts = true;
  start_drag();
  send(PointerMoveEvent{{-0.0f, 10}, PointerButton::left(), {}});
  EXPECT_EQ(provided, 1);
  ASSERT_EQ(native->external_drags.size(), 1u);
  EXPECT_FALSE(dragging()) << "parked";
  // The system drag comes back: the parked drag is active again, and the
  // entered paths are dropped.
  send(FileDragEvent{FileDragEvent::Enter{{5, 5}, {{"/tmp/out.png"}}}});
  EXPECT_TRUE(dragging());
  EXPECT_EQ(cell->update([](App& app) { return *std::static_pointer_cast<int>(app.active_drag()->value); }), 1);
  // Leaving again parks it again instead of dropping it; re-entering re-arms it.
  send(FileDragEvent{FileDragEvent::Leave{}});
  EXPECT_FALSE(dragging());
  send(FileDragEvent{FileDragEvent::Enter{{5, 5}, {{"/tmp/out.png"}}}});
  EXPECT_TRUE(dragging());
  // The end of the session drops everything.
  send(FileDragEvent{FileDragEvent::End{}});
  EXPECT_FALSE(dragging());
  send(FileDragEvent{FileDragEvent::Enter{{5, 5}, {{"/tmp/new"}}}});
  EXPECT_EQ(cell->update([](App& app) {
              return std::static_pointer_cast<platform::ExternalPaths>(app.active_drag()->value)->paths.size();
            }),
            1u)
      << "after the session a new enter makes a new drag";
}

TEST_F(PointerDispatchTest, AProviderIsAskedOnceEvenWhenThePlatformRefusesTheSystemDrag) {
  native->external_drag_possible = true;
  native->external_drag_starts = false;
  int provided = 0;
  cell->update([&](App& app) {
    app::ActiveDrag drag;
    drag.external_payload = app::ExternalDragPayloadProvider([&](Window&, App&) {
      ++provided;
      return std::optional(app::ExternalDragPayload{{"/tmp/x"}});
    });
    app.active_drag() = std::move(drag);
  });
  send(PointerMoveEvent{{10, 700}, PointerButton::left(), {}});
  send(PointerMoveEvent{{10, 700}, PointerButton::left(), {}});
  EXPECT_EQ(provided, 1);
  EXPECT_TRUE(cell->update([](App& app) { return app.active_drag().has_value(); })) << "the drag stays";
}

struct CursorCase {
  const char* name;
  bool exit_first;
  bool over_region;  // else nothing is under the pointer: hover count 0
  bool captured;
  bool unconditional;
  CursorStyle expected;
};

TEST_F(PointerDispatchTest, ThePointerShapeComesFromTheFrontmostEligibleRequest) {
  const CursorCase cases[] = {
      {"hovered region", false, true, false, false, CursorStyle::PointingHand},
      {"hover count 0 without capture", false, false, false, false, CursorStyle::Arrow},
      {"hover count 0, captured", false, false, true, false, CursorStyle::PointingHand},
      {"an unconditional request wins", false, true, false, true, CursorStyle::IBeam},
      {"after an exit: region requests never apply", true, true, true, false, CursorStyle::Arrow},
      {"after an exit: unconditional requests do", true, true, false, true, CursorStyle::IBeam},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.name);
    with_window([](Window& w, App&) {
      w.rendered_frame().reset();
      w.captured_hit_region.reset();
      return 0;
    });
    const HitRegion asking = region({{0, 0}, {50, 50}});
    with_window([&](Window& w, App&) {
      w.rendered_frame().cursor_requests.push_back(
          std::make_shared<const CursorRequest>(CursorRequest{asking.id, CursorStyle::PointingHand, {}}));
      if (c.unconditional) {
        // Registered before the region's: the unconditional pass comes first anyway.
        w.rendered_frame().cursor_requests.insert(
            w.rendered_frame().cursor_requests.begin(),
            std::make_shared<const CursorRequest>(CursorRequest{std::nullopt, CursorStyle::IBeam, {}}));
      }
      if (c.captured) w.captured_hit_region = asking.id;
      return 0;
    });
    platform->shapes.clear();
    if (c.exit_first) {
      send(PointerExitEvent{{10, 10}, std::nullopt, {}});
    } else {
      send(c.over_region ? move_to(10, 10) : move_to(100, 100));
    }
    ASSERT_FALSE(platform->shapes.empty());
    EXPECT_EQ(platform->shapes.back(), c.expected);
  }
}

TEST_F(PointerDispatchTest, ACallbackRequestMayYieldNoShapeAndNothingHappensWithoutThePointer) {
  with_window([](Window& w, App&) {
    w.rendered_frame().cursor_requests.push_back(std::make_shared<const CursorRequest>(
        CursorRequest{std::nullopt, CursorStyle::Crosshair, [](geometry::Point<float> at) {
                        return at.x < 10 ? std::optional(CursorStyle::ResizeColumn) : std::nullopt;
                      }}));
    return 0;
  });
  send(move_to(5, 5));
  EXPECT_EQ(platform->shapes.back(), CursorStyle::ResizeColumn);
  send(move_to(20, 5));
  EXPECT_EQ(platform->shapes.back(), CursorStyle::Arrow);
  with_window([](Window& w, App&) {
    *w.pointer_present->borrow_mut() = false;
    return 0;
  });
  platform->shapes.clear();
  send(move_to(5, 5));
  EXPECT_TRUE(platform->shapes.empty()) << "the platform reports the pointer away from the window";
}

TEST_F(PointerDispatchTest, AHoverBlockingRegionInFrontLeavesTheRegionBehindUnhovered) {
  // Behind: the region asking for a shape; in front: a region that blocks
  // hover for everything behind it, but counts itself.
  const HitRegion behind = region({{0, 0}, {50, 50}});
  region({{0, 0}, {50, 50}}, 2);
  with_window([&](Window& w, App&) {
    w.rendered_frame().cursor_requests.push_back(
        std::make_shared<const CursorRequest>(CursorRequest{behind.id, CursorStyle::PointingHand, {}}));
    return 0;
  });
  send(move_to(10, 10));
  EXPECT_EQ(platform->shapes.back(), CursorStyle::Arrow);
  with_window([&](Window& w, App&) {
    EXPECT_TRUE(behind.is_hit(w));
    EXPECT_FALSE(behind.is_hovered(w));
    return 0;
  });
}

TEST_F(PointerDispatchTest, AfterAKeyPressOnlyTheCapturedRegionIsHoveredUntilThePointerMoves) {
  const HitRegion under = region({{0, 0}, {50, 50}});
  const HitRegion captured = region({{100, 100}, {10, 10}});
  with_window([&](Window& w, App&) {
    w.rendered_frame().cursor_requests.push_back(
        std::make_shared<const CursorRequest>(CursorRequest{under.id, CursorStyle::PointingHand, {}}));
    return 0;
  });
  send(move_to(10, 10));
  with_window([&](Window& w, App&) {
    w.captured_hit_region = captured.id;
    return 0;
  });
  send(interactive::KeyPressEvent{platform::Keystroke{"a", "a", {}}, false, false});
  // The key press drew the window; the new frame holds the same regions.
  with_window([&](Window& w, App&) {
    w.rendered_frame().hit_regions = {under, captured};
    w.rendered_frame().cursor_requests.push_back(
        std::make_shared<const CursorRequest>(CursorRequest{under.id, CursorStyle::PointingHand, {}}));
    return 0;
  });
  with_window([&](Window& w, App&) {
    EXPECT_EQ(w.last_input_kind(), InputModality::Keyboard);
    EXPECT_TRUE(w.is_focus_visible());
    EXPECT_FALSE(under.is_hovered(w));
    EXPECT_TRUE(w.mouse_hit_test.is_hit(under.id)) << "the stored hit test still lists it";
    EXPECT_TRUE(captured.is_hovered(w));
    return 0;
  });
  platform->shapes.clear();
  send(interactive::WheelEvent{{}, {10, 10}, {}, 1});
  EXPECT_EQ(platform->shapes.back(), CursorStyle::PointingHand) << "the shape ignores the modality";
  send(move_to(11, 11));
  EXPECT_TRUE(with_window([&](Window& w, App&) { return under.is_hovered(w); }));
}

TEST_F(PointerDispatchTest, TheInnerOfTwoNestedFocusableElementsTakesTheFocus) {
  std::optional<FocusHandle> outer, inner;
  cell->update([&](App& app) {
    outer = FocusHandle::create(app.focus_table());
    inner = FocusHandle::create(app.focus_table());
  });
  std::vector<std::string> prevented_seen;
  // Registered in paint order: the outer element first, its child after.
  const auto focusable = [&](const FocusHandle& handle, HitRegion hit, std::string name) {
    listen([&, handle, hit, name](InputPayload payload, DispatchPhase phase, Window& w, App& app) {
      if (!payload.is<ButtonPressEvent>() || phase != DispatchPhase::Bubble || !hit.is_hovered(w)) return;
      prevented_seen.push_back(name + (w.default_prevented() ? " prevented" : " free"));
      if (w.default_prevented()) return;
      w.focus(handle, app);
      w.prevent_default();
    });
  };
  focusable(*outer, region({{0, 0}, {100, 100}}), "outer");
  focusable(*inner, region({{10, 10}, {20, 20}}), "inner");
  const DispatchOutcome outcome = send(press_at(15, 15));
  EXPECT_EQ(prevented_seen, (std::vector<std::string>{"inner free", "outer prevented"}));
  EXPECT_TRUE(outcome.prevented_default);
  EXPECT_EQ(with_window([](Window& w, App&) { return w.focused; }), inner->id());
}

TEST_F(PointerDispatchTest, SixInvalidatingInputsWithin100msTurnOnHighRateInputForASecond) {
  listen([](InputPayload, DispatchPhase phase, Window& w, App&) {
    if (phase == DispatchPhase::Capture) w.invalidator->set_dirty(true);
  });
  const auto high_rate = [&] {
    return with_window([](Window& w, App&) {
      return w.input_rate_meter->borrow()->is_high_rate(InputRateMeter::Clock::now());
    });
  };
  for (int i = 0; i < 5; ++i) send(move_to(1, 1));
  EXPECT_FALSE(high_rate()) << "five are not enough";
  send(move_to(1, 1));
  EXPECT_TRUE(high_rate());
  const auto until = with_window([](Window& w, App&) { return *w.input_rate_meter->borrow()->sustain_until; });
  EXPECT_GT(until - InputRateMeter::Clock::now(), std::chrono::milliseconds(900));
}

TEST(InputRateMeter, OnlyTheLast100msCount) {
  InputRateMeter meter;
  const auto start = InputRateMeter::Clock::now();
  for (int i = 0; i < 5; ++i) meter.record_input(start + std::chrono::milliseconds(30 * i));
  EXPECT_FALSE(meter.sustain_until.has_value()) << "spread over 120 ms";
  meter.record_input(start + std::chrono::milliseconds(130));
  EXPECT_FALSE(meter.sustain_until.has_value()) << "the first inputs aged out";
  InputRateMeter burst;
  for (int i = 0; i < 6; ++i) burst.record_input(start + std::chrono::milliseconds(20 * i));
  ASSERT_TRUE(burst.sustain_until.has_value());
  EXPECT_EQ(*burst.sustain_until, start + std::chrono::milliseconds(100) + std::chrono::seconds(1));
}

TEST_F(PointerDispatchTest, PointerWatchersHearOfMovesExitsAndReleasesButNotOfPresses) {
  std::vector<std::string> heard;
  with_window([&](Window& w, App&) {
    w.rendered_frame().position_listeners->push_back(
        std::make_shared<const std::function<void(const PointerPositionRecord&, Window&, App&)>>(
            [&](const PointerPositionRecord& record, Window&, App&) {
              heard.push_back(std::to_string(static_cast<int>(record.position.x)) +
                              (record.pointer_inside ? " in" : " out"));
            }));
    return 0;
  });
  send(move_to(3, 3));
  send(press_at(4, 4));
  send(release_at(5, 5));
  send(PointerExitEvent{{6, 6}, std::nullopt, {}});
  EXPECT_EQ(heard, (std::vector<std::string>{"3 in", "5 in", "5 out"}));
}

TEST_F(PointerDispatchTest, AReleaseClearsThePointerCapture) {
  const HitRegion held = region({{0, 0}, {10, 10}});
  with_window([&](Window& w, App&) {
    w.captured_hit_region = held.id;
    return 0;
  });
  send(press_at(50, 50));
  EXPECT_EQ(with_window([](Window& w, App&) { return w.captured_hit_region; }), held.id);
  send(release_at(50, 50));
  EXPECT_EQ(with_window([](Window& w, App&) { return w.captured_hit_region; }), std::nullopt);
}

TEST_F(PointerDispatchTest, AModalityChangeRedrawsOnlyWhenTheModalityChanges) {
  send(move_to(1, 1));
  settle();
  send(move_to(2, 2));
  EXPECT_FALSE(dirty());
  send(interactive::KeyReleaseEvent{platform::Keystroke{"a", {}, {}}});
  EXPECT_FALSE(dirty()) << "a key release leaves the modality";
  send(interactive::KeyPressEvent{platform::Keystroke{"a", {}, {}}, false, false});
  EXPECT_EQ(with_window([](Window& w, App&) { return w.input_modality; }), InputModality::Keyboard);
  settle();
  send(press_at(2, 2));
  EXPECT_TRUE(dirty()) << "back to the pointer";
}

}  // namespace
}  // namespace zeph::window
