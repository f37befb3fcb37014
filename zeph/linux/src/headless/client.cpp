#include "zeph_ce_linux/linux/headless/client.hpp"

#include <cstdlib>

#include "../platform_impl.hpp"
#include "foundation/panic.hpp"
#include "zeph/log.hpp"
#include "zeph_ce_linux/linux/headless/window.hpp"

namespace zeph_ce_linux::linux::headless {

std::string HeadlessDisplay::debug_text() const {
  auto number = [](float value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) text.pop_back();
    return text;
  };
  return "HeadlessDisplay { bounds: Bounds { origin: (" + number(bounds_.origin.x) + ", " + number(bounds_.origin.y) +
         "), size: " + number(bounds_.size.width) + " x " + number(bounds_.size.height) + " } }";
}

HeadlessClient HeadlessClient::create(dispatcher::LinuxDispatcher::Options options) {
  auto loop = event_loop::EventLoop::create();
  if (!loop) foundation::fatal("Failed to create the event loop: " + loop.error().text());
  auto handle = loop->handle();
  auto created = platform::LinuxCommon::create(loop->signal(), options);

  auto state = std::make_shared<zeph::BorrowCell<HeadlessClientState>>(HeadlessClientState{
      .common = std::move(created.common),
      .loop = std::move(*loop),
      .handle = handle,
      .display = std::make_shared<HeadlessDisplay>(zeph::platform::Bounds{{0, 0}, {1920, 1080}}),
  });
  HeadlessClient client(state);

  // Main-thread work runs at once, inside the pass that takes it.
  (void)dispatcher::PriorityQueueLoopReceiver::register_in(std::move(created.main_receiver), handle,
                                                           [](dispatcher::Runnable runnable) { runnable.run(); });
  std::weak_ptr<zeph::BorrowCell<HeadlessClientState>> weak = state;
  platform::register_system_wake(std::move(created.system_wake), handle,
                                 [weak](const std::function<void(platform::LinuxCommon&)>& f) {
                                   if (auto strong = weak.lock()) {
                                     auto borrowed = strong->borrow_mut(std::source_location::current());
                                     f(borrowed->common);
                                   }
                                 });
  return client;
}

std::shared_ptr<zeph::platform::PlatformKeyboardLayout> HeadlessClient::keyboard_layout() const {
  return std::make_shared<HeadlessKeyboardLayout>();
}

std::vector<std::shared_ptr<zeph::platform::PlatformDisplay>> HeadlessClient::displays() const {
  return {primary_display()};
}

std::shared_ptr<zeph::platform::PlatformDisplay> HeadlessClient::primary_display() const {
  return state_->borrow(std::source_location::current())->display;
}

zeph::platform::PlatformResult<std::unique_ptr<zeph::platform::NativeWindow>> HeadlessClient::open_window(
    zeph::window::AnyWindowHandle handle, zeph::platform::WindowParams params) {
  auto state = state_->borrow(std::source_location::current());
  return std::make_unique<HeadlessWindow>(handle.id, state->display, params.bounds);
}

void HeadlessClient::run() {
  std::optional<event_loop::EventLoop> loop;
  {
    auto state = state_->borrow_mut(std::source_location::current());
    if (!state->loop) foundation::fatal("App is already running");
    loop = std::move(state->loop);
    state->loop.reset();
  }
  if (auto ended = loop->run(); !ended) zeph::log_error_with_location(ended.error().text());
}

event_loop::LoopHandle HeadlessClient::loop_handle() const { return state_->borrow(std::source_location::current())->handle; }

}  // namespace zeph_ce_linux::linux::headless

namespace zeph_ce_linux::linux::platform {

template class LinuxPlatform<headless::HeadlessClient>;

namespace {
bool counts(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}
}  // namespace

ClientKind choose_client(bool headless) {
  if (headless || std::getenv("KORU_HEADLESS") != nullptr) return ClientKind::Headless;
  if (counts("WAYLAND_DISPLAY")) return ClientKind::Wayland;
  if (counts("DISPLAY")) return ClientKind::X11;
  return ClientKind::Headless;
}

}  // namespace zeph_ce_linux::linux::platform
