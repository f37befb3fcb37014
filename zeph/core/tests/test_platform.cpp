#include "test_platform.hpp"

#include <poll.h>

#include "zeph/element/phased_element_impl.hpp"
#include "zeph/layout/layout_engine.hpp"
#include "zeph/style/style.hpp"

namespace zeph::testing {
namespace {

// What the test windows' root view renders: one node filling the window.
struct EmptyRoot {
  struct RequestLayoutState {};
  struct PrepaintState {};
  std::optional<window::ElementId> id() const { return std::nullopt; }
  std::pair<element::LayoutId, RequestLayoutState> request_layout(const window::GlobalElementId*,
                                                                  window::Window& window, app::App& app) {
    return {window.request_layout_node(style::Style{}, {}, app), {}};
  }
  PrepaintState prepaint(const window::GlobalElementId*, element::Bounds, RequestLayoutState&, window::Window&,
                         app::App&) {
    return {};
  }
  void paint(const window::GlobalElementId*, element::Bounds, RequestLayoutState&, PrepaintState&, window::Window&,
             app::App&) {}
};

}  // namespace
}  // namespace zeph::testing

template class zeph::element::PhasedElement<zeph::testing::EmptyRoot>;

namespace zeph::testing {

bool TestDispatcher::run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    run_until_parked();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    // Sleeps until the queue's ping, like the event loop would.
    pollfd ready{.fd = main_receiver_.source().fd(), .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 5) > 0) main_receiver_.source().drain();
  }
}

TestPlatform::TestPlatform(std::size_t workers)
    : dispatcher(std::make_shared<TestDispatcher>(workers)), executors(platform_scheduler::make_executors(dispatcher)) {}

platform::PlatformResult<std::unique_ptr<platform::NativeWindow>> RecordingPlatform::create_window(
    window::AnyWindowHandle handle, platform::WindowParams window_params) {
  const platform::Bounds b = window_params.bounds;
  journal->push_back("create_window " + std::to_string(static_cast<int>(b.origin.x)) + " " +
                     std::to_string(static_cast<int>(b.origin.y)) + " " +
                     std::to_string(static_cast<int>(b.size.width)) + " " +
                     std::to_string(static_cast<int>(b.size.height)));
  params.push_back(std::move(window_params));
  if (next_create_error) {
    platform::PlatformError error = std::move(*next_create_error);
    next_create_error.reset();
    return std::unexpected(std::move(error));
  }
  auto native = std::make_unique<RecordingNativeWindow>();
  native->id = handle.id;
  native->journal = journal;
  native->record_queries = true;
  native->placement_answer = {platform::PlacementKind::Windowed, b};
  if (prepare_window) prepare_window(*native);
  created.push_back(native.get());
  return native;
}

std::unique_ptr<window::Window> make_window(app::App& app) {
  struct RootView {};
  auto window = std::make_unique<window::Window>();
  auto root = app.new_entity<RootView>([](auto&) { return RootView{}; });
  window->root_view = view::AnyView{root, [](window::Window&, app::App&) { return element::AnyElement::make(EmptyRoot{}); }};
  window->layout_engine = std::make_unique<layout::LayoutEngine>();
  window->viewport_size = {800, 600};
  return window;
}

}  // namespace zeph::testing
