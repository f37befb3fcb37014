#pragma once

// A headless platform for the framework's tests: the main-thread queue is
// drained by the test itself (`run_until_parked`), background work runs on
// real worker threads and timers on a real timer thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zeph/app.hpp"
#include "zeph/platform.hpp"
#include "zeph/platform_scheduler.hpp"
#include "zeph/queue.hpp"
#include "support/recording_native_window.hpp"
#include "zeph_ce_linux/linux/dispatcher.hpp"

namespace zeph::testing {

using zeph_scheduler::executor::Runnable;

// The Linux dispatcher with the test thread as its event loop: the test
// drains the main-thread queue itself.
class TestDispatcher : public zeph_ce_linux::linux::dispatcher::LinuxDispatcher {
  using QueuePair = std::pair<zeph_ce_linux::linux::dispatcher::PriorityQueueLoopSender,
                              zeph_ce_linux::linux::dispatcher::PriorityQueueLoopReceiver>;

 public:
  explicit TestDispatcher(std::size_t workers = 2)
      : TestDispatcher(workers, zeph_ce_linux::linux::dispatcher::priority_queue_pair()) {}

  // Runs main-thread work until none is queued.
  std::size_t run_until_parked() {
    return main_receiver_.drain([](Runnable runnable) { runnable.run(); }).handed_on;
  }
  // Runs main-thread work until `done()` or the deadline.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(2));

 private:
  TestDispatcher(std::size_t workers, QueuePair pair)
      : LinuxDispatcher(std::move(pair.first), {.exact_workers = workers}), main_receiver_(std::move(pair.second)) {}
  zeph_ce_linux::linux::dispatcher::PriorityQueueLoopReceiver main_receiver_;
};

struct TestKeyboardLayout : platform::PlatformKeyboardLayout {
  explicit TestKeyboardLayout(std::string layout_name) : name(std::move(layout_name)) {}
  std::string id() const override { return name; }
  std::string name;
};

struct TestNativeWindow : platform::NativeWindow {
  window::WindowId id;
  int frame_requests = 0;
  window::WindowId window_id() const override { return id; }
  platform::Bounds bounds() const override { return {}; }
  std::shared_ptr<scene::SpriteAtlas> texture_atlas() override { return nullptr; }
  void request_redraw() override { ++frame_requests; }
};

class TestPlatform : public platform::Platform {
 public:
  explicit TestPlatform(std::size_t workers = 2);

  zeph_scheduler::executor::BackgroundExecutor background_executor() override { return executors.background; }
  zeph_scheduler::executor::ForegroundExecutor foreground_executor() override { return executors.foreground; }
  std::shared_ptr<platform::PlatformTextSystem> text_system() override { return text; }
  std::shared_ptr<platform::PlatformKeyboardLayout> keyboard_layout() override {
    return std::make_shared<TestKeyboardLayout>(layout_name);
  }
  std::shared_ptr<platform::PlatformKeyboardMapper> keyboard_mapper() override { return nullptr; }
  std::optional<window::AnyWindowHandle> active_window() override { return active; }
  std::vector<std::shared_ptr<platform::NativeWindow>> windows() override { return native_windows; }
  void quit() override { ++quit_requests; }
  void on_keyboard_layout_change(std::function<void()> callback) override { layout_changed = std::move(callback); }
  void on_quit(std::function<void()> callback) override { quit_requested = std::move(callback); }
  void on_app_menu_action(std::function<void(const action::Action&)> callback) override { menu_action = std::move(callback); }
  void on_validate_app_menu_command(std::function<bool(const action::Action&)> callback) override {
    validate_menu = std::move(callback);
  }
  void on_will_open_app_menu(std::function<void()> callback) override { menu_opening = std::move(callback); }

  std::shared_ptr<TestDispatcher> dispatcher;
  platform_scheduler::Executors executors;
  std::string layout_name = "us";
  std::optional<window::AnyWindowHandle> active;
  std::vector<std::shared_ptr<platform::NativeWindow>> native_windows;
  // The text system the application gets: none unless a test gives one.
  std::shared_ptr<platform::PlatformTextSystem> text;
  int quit_requests = 0;
  std::function<void()> layout_changed;
  std::function<void()> quit_requested;
  std::function<void(const action::Action&)> menu_action;
  std::function<bool(const action::Action&)> validate_menu;
  std::function<void()> menu_opening;
};

// A display with a scripted id and rectangle.
struct RecordingDisplay : platform::PlatformDisplay {
  RecordingDisplay(std::uint64_t display_id, platform::Bounds display_bounds) : number(display_id), rectangle(display_bounds) {}
  std::string debug_text() const override { return "display " + std::to_string(number); }
  std::uint64_t id() const override { return number; }
  std::expected<platform::DisplayUuid, std::string> uuid() const override { return platform::DisplayUuid{}; }
  platform::Bounds bounds() const override { return rectangle; }
  std::uint64_t number;
  platform::Bounds rectangle;
};

// The test platform with scripted displays, active window and window
// creation: every created window is a `RecordingNativeWindow` writing to the
// platform's journal (with its queries recorded), after a "create_window"
// entry of its own.
class RecordingPlatform : public TestPlatform {
 public:
  std::vector<std::shared_ptr<platform::PlatformDisplay>> displays() override { return display_list; }
  std::shared_ptr<platform::PlatformDisplay> main_display() override { return main; }
  platform::PlatformResult<std::unique_ptr<platform::NativeWindow>> create_window(window::AnyWindowHandle handle,
                                                                                  platform::WindowParams params) override;

  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  std::vector<std::shared_ptr<platform::PlatformDisplay>> display_list;
  std::shared_ptr<platform::PlatformDisplay> main;
  // Answered (once) by the next `create_window` instead of a window.
  std::optional<platform::PlatformError> next_create_error;
  // Applied to each new window before it is handed out.
  std::function<void(RecordingNativeWindow&)> prepare_window;
  std::vector<platform::WindowParams> params;
  // The windows handed out; each lives as long as its window does.
  std::vector<RecordingNativeWindow*> created;
};

// A window with the least the application needs: a root view.
std::unique_ptr<window::Window> make_window(app::App& app);

}  // namespace zeph::testing
