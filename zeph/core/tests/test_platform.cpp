#include "test_platform.hpp"

#include <poll.h>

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

std::unique_ptr<window::Window> make_window(app::App& app) {
  struct RootView {};
  auto window = std::make_unique<window::Window>();
  auto root = app.new_entity<RootView>([](auto&) { return RootView{}; });
  window->root_view = view::AnyView{root, [] {}};
  return window;
}

}  // namespace zeph::testing
