#pragma once

// A window on a recording platform window for input tests: events go in
// through `Window::dispatch_input`, the shown frame is filled by the test
// (hit regions, pointer listeners, cursor requests, dispatch nodes), and
// the platform records the pointer shapes and hides it is asked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/recording_native_window.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/interactive.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::testing {

struct InputPlatform : TestPlatform {
  std::vector<platform::CursorStyle> shapes;
  int hides = 0;
  int activations = 0;
  void set_cursor_style(platform::CursorStyle style) override { shapes.push_back(style); }
  void hide_cursor() override { ++hides; }
  void activate(bool) override { ++activations; }
};

struct InputNativeWindow : RecordingNativeWindow {
  bool external_drag_possible = false;
  bool external_drag_starts = false;
  std::vector<std::vector<std::filesystem::path>> external_drags;
  bool can_start_external_drag() const override { return external_drag_possible; }
  bool start_external_drag(std::vector<std::filesystem::path> paths) override {
    external_drags.push_back(std::move(paths));
    return external_drag_starts;
  }
};

struct InputFixture : ::testing::Test {
  std::shared_ptr<InputPlatform> platform = std::make_shared<InputPlatform>();
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);
  std::shared_ptr<InputNativeWindow> native = std::make_shared<InputNativeWindow>();
  window::WindowId id;

  void SetUp() override {
    cell->update([&](app::App& app) {
      auto window = make_window(app);
      window->platform_window = native;
      *window->pointer_present->borrow_mut() = true;
      id = app.insert_window(std::move(window));
    });
  }

  template <class F>
  auto with_window(F&& f) {
    return cell->update([&](app::App& app) {
      auto result = app.update_window_id(id, [&](view::AnyView, window::Window& w, app::App& a) { return f(w, a); });
      EXPECT_TRUE(result.has_value());
      return std::move(*result);
    });
  }
  window::DispatchOutcome send(interactive::WindowInput input) {
    return with_window([&](window::Window& w, app::App& a) { return w.dispatch_input(std::move(input), a); });
  }
  // A listener appended to the shown frame's pointer listeners.
  void listen(std::function<void(interactive::InputPayload, app::DispatchPhase, window::Window&, app::App&)> f) {
    with_window([&](window::Window& w, app::App&) {
      w.rendered_frame().mouse_listeners.emplace_back(window::MouseListener(std::move(f)));
      return 0;
    });
  }
  // A region of the shown frame, registered as a prepaint would.
  window::HitRegion region(geometry::Bounds<float> bounds, std::uint8_t behavior = 0) {
    return with_window([&](window::Window& w, app::App&) {
      window::HitRegion made = w.register_hit_region(bounds, behavior);
      w.rendered_frame().hit_regions.push_back(w.next_frame().hit_regions.back());
      w.next_frame().hit_regions.clear();
      return made;
    });
  }
  bool dirty() {
    return with_window([](window::Window& w, app::App&) { return w.invalidator->is_dirty(); });
  }
  void settle() {
    with_window([](window::Window& w, app::App&) {
      w.invalidator->set_dirty(false);
      return 0;
    });
  }
};

inline interactive::PointerMoveEvent move_to(float x, float y) { return {{x, y}, std::nullopt, {}}; }
inline interactive::ButtonPressEvent press_at(float x, float y,
                                              interactive::PointerButton button = interactive::PointerButton::left()) {
  return {{x, y}, 1, button, {}, false};
}
inline interactive::ButtonReleaseEvent release_at(float x, float y,
                                                  interactive::PointerButton button = interactive::PointerButton::left()) {
  return {{x, y}, 1, button, {}};
}

}  // namespace zeph::testing
