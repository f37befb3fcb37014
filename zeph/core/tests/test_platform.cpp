#include "test_platform.hpp"

namespace zeph::testing {

bool TestDispatcher::run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    run_until_parked();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::unique_lock lock(signal_->mutex);
    signal_->cv.wait_for(lock, std::chrono::milliseconds(5));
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
