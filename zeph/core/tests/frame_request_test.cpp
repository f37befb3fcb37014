#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/death.hpp"
#include "support/log_capture.hpp"
#include "support/recording_native_window.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/element.hpp"
#include "zeph/window/frame_state.hpp"
#include "zeph/measure.hpp"
#include "zeph/window/frame_request.hpp"

namespace zeph::window {
namespace {

using namespace std::chrono_literals;
using app::App;
using app::AppCell;
using Clock = std::chrono::steady_clock;

// Records its own drop into the journal: it lives in the frame's arena, so
// the entry tells when the arena was cleared.
struct DropProbe {
  std::shared_ptr<std::vector<std::string>> journal;
  explicit DropProbe(std::shared_ptr<std::vector<std::string>> j) : journal(std::move(j)) {}
  DropProbe(DropProbe&& other) noexcept : journal(std::move(other.journal)) {}
  ~DropProbe() {
    if (journal) journal->push_back("element dropped");
  }
};

struct FrameRequestTest : ::testing::Test {
  std::shared_ptr<testing::TestPlatform> platform = std::make_shared<testing::TestPlatform>();
  std::shared_ptr<AppCell> cell = App::create(platform);
  std::shared_ptr<testing::RecordingNativeWindow> native = std::make_shared<testing::RecordingNativeWindow>();
  std::shared_ptr<std::vector<std::string>> journal = native->journal;
  std::optional<FrameRequestHandler> handler;
  WindowId id;
  int frame_requests = 0;  // calls of the invalidation's frame-request callback
  Clock::time_point now = Clock::time_point{} + 10s;
  // Runs inside the root view's render.
  std::function<void()> on_render;

  void SetUp() override { open(std::nullopt); }

  void open(std::optional<Clock::duration> interval) {
    cell->update([&](App& app) {
      auto window = testing::make_window(app);
      window->platform_window = native;
      window->invalidator->borrow_mut()->request_frame = [this] { ++frame_requests; };
      window->root_view->render = [this, empty = window->root_view->render](Window& w, App& a) {
        journal->push_back("render");
        (void)arena::emplace_in_current<DropProbe>(journal);
        if (on_render) on_render();
        return empty(w, a);
      };
      handler = FrameRequestHandler::for_window(*window, {}, app.to_async(), interval);
      id = app.insert_window(std::move(window));
      handler->window = AnyWindowHandle{id, {}};
    });
    handler->clock = [this] { return now; };
  }

  template <class F>
  auto with_window(F&& f) {
    return cell->update([&](App& app) {
      return app.update_window_id(id, [&](view::AnyView, Window& window, App& a) { return f(window, a); });
    });
  }
  void make_dirty() {
    (void)with_window([](Window& window, App&) { window.invalidator->set_dirty(true); });
  }
  // The journal without the redraw requests, which the application's effect
  // flush also makes after every update that leaves work pending, and
  // without the text input news of each draw.
  std::vector<std::string> drawing_calls() const {
    std::vector<std::string> calls;
    for (const auto& entry : *journal) {
      if (entry == "request_redraw" || entry.starts_with("update_input_method_state") ||
          entry.starts_with("set_text_input_blocked"))
        continue;
      calls.push_back(entry);
    }
    return calls;
  }
  void request(bool require_presentation = false, bool force = false) {
    handle_frame_request(*handler, require_presentation, force);
  }
};

TEST_F(FrameRequestTest, ADirtyWindowDrawsPresentsAndOnlyThenClearsTheArena) {
  make_dirty();
  journal->clear();
  request();
  EXPECT_EQ(drawing_calls(), (std::vector<std::string>{"render", "draw_scene", "element dropped"}));
  EXPECT_FALSE(handler->invalidation->borrow()->dirty);
  EXPECT_FALSE(*handler->present_pending->borrow());  // presenting took the flag back
}

TEST_F(FrameRequestTest, ACleanWindowPresentsOnlyWhenSomethingAsksForIt) {
  struct Case {
    const char* name;
    bool require_presentation;
    bool needs_present;
    bool sustained_input;
    bool presents;
  };
  const Case cases[] = {
      {"nothing asks", false, false, false, false},
      {"the platform requires a picture", true, false, false, true},
      {"the last draw was not presented", false, true, false, true},
      {"input is sustained", false, false, true, true},
  };
  make_dirty();
  request();  // a first frame, so there is a picture to present
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal->clear();
    *handler->present_pending->borrow_mut() = c.needs_present;
    handler->input_rate_meter->borrow_mut()->sustain_until =
        c.sustained_input ? std::optional(now + 1s) : std::optional<Clock::time_point>();
    const int asked_before = frame_requests;
    request(c.require_presentation);
    EXPECT_EQ(native->count("render"), 0u);
    EXPECT_EQ(native->count("draw_scene"), c.presents ? 1u : 0u);
    EXPECT_EQ(native->count("request_redraw"), 0u);
    EXPECT_EQ(frame_requests, asked_before);
  }
}

TEST_F(FrameRequestTest, ARequestDuringADrawIsDeferredAndItsForceDrawsTheNextFrame) {
  testing::LogCapture log;
  on_render = [this] { request(false, true); };
  make_dirty();
  request();
  on_render = nullptr;
  EXPECT_EQ(native->count("render"), 1u);
  EXPECT_EQ(log.messages("zeph::window"), std::vector<std::string>{"deferring re-entrant window draw request"});
  EXPECT_TRUE(handler->deferred_force);

  journal->clear();
  request();  // the window is clean; the remembered force draws it
  EXPECT_EQ(native->count("render"), 1u);
  EXPECT_FALSE(handler->deferred_force);
  request();
  EXPECT_EQ(native->count("render"), 1u);  // the force was used once
}

TEST_F(FrameRequestTest, InactiveWindowsAreHeldToTheirMinimumFrameInterval) {
  struct Case {
    const char* name;
    Clock::duration since_last_frame;
    bool require_presentation;
    bool active;
    bool sustained_input;
    bool throttled;
  };
  const Case cases[] = {
      {"40 ms after the last frame", 40ms, false, false, false, true},
      {"the clock went backwards", -40ms, false, false, false, true},
      {"the platform requires a picture", 40ms, true, false, false, false},
      {"an active window", 40ms, false, true, false, false},
      {"sustained input", 40ms, false, false, true, false},
      {"the interval has passed", 100ms, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cell = App::create(platform);
    native = std::make_shared<testing::RecordingNativeWindow>();
    journal = native->journal;
    open(100ms);
    handler->last_frame_start = now;
    now += c.since_last_frame;
    *handler->active->borrow_mut() = c.active;
    if (c.sustained_input) handler->input_rate_meter->borrow_mut()->sustain_until = now + 1s;
    bool ran = false;
    (void)with_window([&](Window& window, App&) {
      window.queue_next_frame_callback([&ran](Window&, App&) { ran = true; });
    });
    journal->clear();
    const int asked_before = frame_requests;

    request(c.require_presentation, true);

    EXPECT_EQ(ran, !c.throttled);
    EXPECT_EQ(native->count("render"), c.throttled ? 0u : 1u);
    EXPECT_EQ(handler->deferred_force, c.throttled);
    if (c.throttled) {
      EXPECT_TRUE(drawing_calls().empty());
      EXPECT_GE(native->count("request_redraw"), 1u);
      EXPECT_EQ(frame_requests, asked_before + 1);
    } else {
      EXPECT_EQ(handler->last_frame_start, now);
    }
  }
}

TEST_F(FrameRequestTest, DirtyMarksCallTheFrameRequestOncePerCleanToDirtyChange) {
  const auto counter_before = handler->invalidation->borrow()->change_counter;
  make_dirty();
  make_dirty();
  EXPECT_EQ(frame_requests, 1);
  EXPECT_EQ(handler->invalidation->borrow()->change_counter, counter_before + 2);
}

TEST_F(FrameRequestTest, AViewChangedDuringADrawWaitsForTheNextDraw) {
  const app::entity_map::EntityId view = cell->update([](App& app) {
    struct Other {};
    return app.new_entity<Other>([](auto&) { return Other{}; }).entity_id();
  });
  std::optional<bool> answer;
  (void)with_window([&](Window& window, App& app) {
    window.invalidator->borrow_mut()->draw_phase = DrawPhase::Paint;
    answer = window.invalidator->mark_view_changed(view, app);
    window.invalidator->borrow_mut()->draw_phase = DrawPhase::None;
  });
  EXPECT_EQ(answer, false);
  EXPECT_FALSE(handler->invalidation->borrow()->dirty);
  EXPECT_EQ(frame_requests, 0);
  EXPECT_TRUE(handler->invalidation->borrow()->dirty_views.contains(view));

  std::optional<bool> idle_answer;
  (void)with_window([&](Window& window, App& app) { idle_answer = window.invalidator->mark_view_changed(view, app); });
  EXPECT_EQ(idle_answer, true);
  EXPECT_TRUE(handler->invalidation->borrow()->dirty);
  EXPECT_EQ(frame_requests, 1);
  request();
  EXPECT_TRUE(handler->invalidation->borrow()->dirty_views.empty());  // the draw took them
}

TEST_F(FrameRequestTest, NextFrameCallbacksRunInQueueOrderBeforeTheDrawOfTheSameRequest) {
  (void)with_window([&](Window& window, App&) {
    window.queue_next_frame_callback([this](Window& w, App&) {
      journal->push_back("first");
      w.invalidator->set_dirty(true);
      w.queue_next_frame_callback([this](Window&, App&) { journal->push_back("queued by first"); });
    });
    window.queue_next_frame_callback([this](Window&, App&) { journal->push_back("second"); });
  });
  journal->clear();
  request();
  EXPECT_EQ(drawing_calls(), (std::vector<std::string>{"first", "second", "render", "draw_scene", "element dropped"}));
  journal->clear();
  request();
  EXPECT_EQ(journal->front(), "queued by first");
}

TEST_F(FrameRequestTest, CallbacksOfAWindowThatIsGoneAreReleasedUnrunAndTheFailureLogged) {
  auto probe = std::make_shared<int>(0);
  bool ran = false;
  (void)with_window([&](Window& window, App&) {
    window.queue_next_frame_callback([probe, &ran](Window&, App&) { ran = true; });
    window.removed = true;
  });
  testing::LogCapture log;
  request();
  EXPECT_FALSE(ran);
  EXPECT_EQ(probe.use_count(), 1);
  const auto errors = log.messages("zeph::window::frame_request");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "window not found");
}

TEST_F(FrameRequestTest, AnAnimationFrameNotifiesTheRenderedViewAtTheNextRequest) {
  const auto view = cell->update([](App& app) {
    struct Animated {};
    return app.new_entity<Animated>([](auto&) { return Animated{}; });
  });
  int notified = 0;
  auto subscription = cell->update([&](App& app) {
    return app.observe(view, [&notified](auto, App&) {
      ++notified;
      return true;
    });
  });
  (void)with_window([&](Window& window, App&) {
    window.draw_context.rendered_view_stack.push_back(view.entity_id());
    window.request_animation_frame();
    window.draw_context.rendered_view_stack.pop_back();
  });
  EXPECT_GE(native->count("request_redraw"), 1u);
  EXPECT_EQ(frame_requests, 1);
  EXPECT_EQ(notified, 0);
  request();
  EXPECT_EQ(notified, 1);
}

TEST(FrameRequestDeathTest, AnAnimationFrameOutsideAViewRenderStops) {
  EXPECT_DEATH(
      {
        Window window;
        window.request_animation_frame();
      },
      testing::exact_message("called `Option::unwrap()` on a `None` value"));
}

TEST(FrameInvalidationRecord, TheFrameRequestCallbackMayUseTheRecordThatCalledIt) {
  auto record = std::make_shared<FrameInvalidator>();
  std::vector<std::string> seen;
  record->borrow_mut()->request_frame = [&] {
    seen.push_back("dirty " + std::to_string(record->is_dirty()) + ", drawing " + std::to_string(record->is_drawing()));
    record->set_dirty(true);  // already dirty: counted, no second call
  };
  record->set_dirty(true);
  record->ask_for_frame();
  EXPECT_EQ(seen, (std::vector<std::string>{"dirty 1, drawing 0", "dirty 1, drawing 0"}));
  EXPECT_EQ(record->borrow()->change_counter, 3u);
}

TEST(FrameRequestDeathTest, ABorrowOfTheInvalidationRecordThatOverlapsAnotherStops) {
  EXPECT_DEATH(
      {
        FrameInvalidator record;
        auto held = record.borrow();
        record.set_dirty(true);
      },
      "^already borrowed at zeph/core/src/window.cpp:[0-9]+:[0-9]+\n");
}

TEST(FrameMeasurement, PrintsTheDurationOnlyForOneOrTrue) {
  struct Case {
    const char* value;
    const char* expected_output;
  };
  const Case cases[] = {{"1", "^frame duration: [0-9.]+ms\n$"}, {"true", "^frame duration: [0-9.]+ms\n$"}, {"yes", "^$"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The switch is read once per process, so each value gets a freshly
    // started child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          ::setenv("KEST_MEASUREMENTS", c.value, 1);
          measure("frame duration", [] {});
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), c.expected_output);
  }
}

}  // namespace
}  // namespace zeph::window
