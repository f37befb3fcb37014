#pragma once

// A window on a recording platform window, drawn through its frame request
// handler, whose root view renders what the test sets in `content`.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_elements.hpp"
#include "support/recording_native_window.hpp"
#include "test_platform.hpp"
#include "zeph/app.hpp"
#include "zeph/element.hpp"
#include "zeph/window/frame_request.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::testing {

using app::App;
using app::AppCell;
using app::entity_map::EntityId;
using element::AnyElement;
using window::AnyWindowHandle;
using window::FrameRequestHandler;
using window::Window;
using window::WindowId;

inline scene::Quad quad_at(geometry::Bounds<float> bounds) {
  scene::Quad quad;
  quad.bounds = bounds;
  quad.content_mask.bounds = {{0, 0}, {10000, 10000}};
  return quad;
}

struct FrameDrawFixture : ::testing::Test {
  std::shared_ptr<TestPlatform> platform = std::make_shared<TestPlatform>();
  std::shared_ptr<AppCell> cell = App::create(platform);
  std::shared_ptr<RecordingNativeWindow> native =
      std::make_shared<RecordingNativeWindow>();
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::optional<FrameRequestHandler> handler;
  WindowId id;
  EntityId root_view;
  // What the root view renders; the test window's empty root when unset.
  std::function<AnyElement(Window&, App&)> content;

  void SetUp() override {
    cell->update([&](App& app) {
      auto window = make_window(app);
      window->platform_window = native;
      root_view = window->root_view->entity.entity_id();
      window->root_view->render = [this, empty = window->root_view->render](Window& w, App& a) {
        return content ? content(w, a) : empty(w, a);
      };
      handler = FrameRequestHandler::for_window(*window, {}, app.to_async(), std::nullopt);
      id = app.insert_window(std::move(window));
      handler->window = AnyWindowHandle{id, {}};
    });
  }

  FakeLeaf leaf(std::string name, float width = 40, float height = 30) {
    return FakeLeaf{std::move(name), std::nullopt, fixed_size(width, height), journal, FailIn::Nowhere, nullptr,
                    nullptr, nullptr};
  }

  template <class F>
  auto with_window(F&& f) {
    return cell->update([&](App& app) {
      return app.update_window_id(id, [&](view::AnyView, Window& window, App& a) { return f(window, a); });
    });
  }
  // A forced frame request: draws whatever the state of the window.
  void draw() { window::handle_frame_request(*handler, false, true); }
  std::vector<std::string> platform_calls(const std::string& prefix) const {
    std::vector<std::string> calls;
    for (const auto& entry : *native->journal)
      if (entry.rfind(prefix, 0) == 0) calls.push_back(entry);
    return calls;
  }
};

}  // namespace zeph::testing
