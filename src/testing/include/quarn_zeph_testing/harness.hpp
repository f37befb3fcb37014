#pragma once

// The application test harness: a headless zeph application whose main
// window's root is a real `QuarnWindow`, in a process-private home, with the
// provider slots filled by fakes, a clock the test moves and a main thread
// the test drains. Later work extends it; nothing starts a second one.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/state/quarn_window.hpp"
#include "quarn_zeph/state_loading/construction.hpp"
#include "zeph/app.hpp"
#include "zeph/platform.hpp"
#include "zeph/platform_scheduler.hpp"

namespace quarn_zeph_testing {

// Every piece of work runs on the test's thread when the test says so: the
// main-thread queue and the background queue are drained by
// `run_until_idle`, and timers fire when `advance` moves the clock past
// them. Background work runs outside the main thread's identity, so code
// that asks where it runs gets the true answer.
class ManualDispatcher : public zeph::platform::PlatformDispatcher {
 public:
  ManualDispatcher();

  bool is_main_thread() override;
  void dispatch(Runnable runnable, Priority priority) override;
  void dispatch_on_main_thread(Runnable runnable, Priority priority) override;
  void dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) override;
  void spawn_realtime(std::function<void()> work) override;
  std::chrono::steady_clock::time_point now() override;

  // Runs queued work, main thread first, until none is left. Returns how
  // many runnables ran.
  std::size_t run_until_idle();
  // Moves the clock by `by`, firing each timer that falls due in the order
  // of its time, with the queues drained after each.
  void advance(std::chrono::nanoseconds by);
  [[nodiscard]] std::size_t pending_timers() const;

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order;
    Runnable runnable;
  };
  std::optional<Runnable> take_next();

  std::thread::id main_thread_;
  bool in_background_ = false;
  mutable std::mutex mutex_;
  std::deque<Runnable> main_queue_;
  std::deque<Runnable> background_queue_;
  std::vector<Timer> timers_;
  std::uint64_t timer_order_ = 0;
  std::chrono::steady_clock::time_point now_;
};

// A headless window whose appearance the test chooses.
struct HarnessWindowControls {
  zeph::platform::WindowAppearance appearance = zeph::platform::WindowAppearance::Dark;
};

// The headless platform of the harness: one 1920 x 1080 display, headless
// windows, no text system, the manual dispatcher.
class HarnessPlatform : public zeph::platform::Platform {
 public:
  HarnessPlatform();

  zeph_scheduler::executor::BackgroundExecutor background_executor() override { return executors.background; }
  zeph_scheduler::executor::ForegroundExecutor foreground_executor() override { return executors.foreground; }
  std::shared_ptr<zeph::platform::PlatformTextSystem> text_system() override { return nullptr; }
  std::shared_ptr<zeph::platform::PlatformKeyboardLayout> keyboard_layout() override;
  std::shared_ptr<zeph::platform::PlatformKeyboardMapper> keyboard_mapper() override { return nullptr; }
  std::optional<zeph::window::AnyWindowHandle> active_window() override { return std::nullopt; }
  std::vector<std::shared_ptr<zeph::platform::PlatformDisplay>> displays() override { return {display}; }
  std::shared_ptr<zeph::platform::PlatformDisplay> main_display() override { return display; }
  zeph::platform::PlatformResult<std::unique_ptr<zeph::platform::NativeWindow>> create_window(
      zeph::window::AnyWindowHandle handle, zeph::platform::WindowParams params) override;
  void quit() override {}
  void on_keyboard_layout_change(std::function<void()>) override {}
  void on_quit(std::function<void()>) override {}
  void on_app_menu_action(std::function<void(const zeph::action::Action&)>) override {}
  void on_validate_app_menu_command(std::function<bool(const zeph::action::Action&)>) override {}
  void on_will_open_app_menu(std::function<void()>) override {}

  std::shared_ptr<ManualDispatcher> dispatcher;
  zeph::platform_scheduler::Executors executors;
  std::shared_ptr<zeph::platform::PlatformDisplay> display;
  // Shared with every window the platform makes.
  std::shared_ptr<HarnessWindowControls> window_controls = std::make_shared<HarnessWindowControls>();
};

// One line of the application log.
struct LogLine {
  std::string level;
  std::string target;
  std::string message;
};

// The fixture. Each case runs in a process of its own, so the process-wide
// settings it makes (environment, slots, once-flags) stay inside it.
class QuarnAppTest : public ::testing::Test {
 protected:
  QuarnAppTest();
  ~QuarnAppTest() override;

  void SetUp() override;

  // The configuration directory the program reads.
  std::filesystem::path config_dir() const;
  // Writes a store document's bytes.
  void put_document(std::string_view key, std::string_view bytes) const;
  // Writes the whole `user-settings` document.
  void put_user_settings(std::string_view json) const { put_document("user-settings", json); }
  [[nodiscard]] std::string read_document_text(std::string_view key) const;

  // Opens the main window (one per case) with these launch arguments.
  void open_main_window(std::vector<std::string> launch_args = {}, bool starts_active = true);

  zeph::app::App& app();
  zeph::window::Window& main_window();
  // Runs `f(QuarnWindow&, Context&)` as an update of the window state.
  template <class F>
  decltype(auto) update_state(F&& f) {
    return cell->update([&](zeph::app::App& a) { return window_state.update(a, std::forward<F>(f)); });
  }
  // A copy of something the window state holds.
  template <class F>
  decltype(auto) read_state(F&& f) {
    return cell->update([&](zeph::app::App& a) { return f(window_state.read(a)); });
  }
  // Runs `f(Window&, App&)` in an update of the main window.
  void with_main_window(const std::function<void(zeph::window::Window&, zeph::app::App&)>& f);

  void run_until_idle() { platform->dispatcher->run_until_idle(); }
  void advance(std::chrono::nanoseconds by) { platform->dispatcher->advance(by); }

  // The recorders.
  [[nodiscard]] std::vector<LogLine> log_lines() const;
  [[nodiscard]] std::vector<std::string> lifecycle_lines() const;
  [[nodiscard]] static std::vector<std::string> analytics_events();

  foundation_testing::TempDir home;
  std::shared_ptr<HarnessPlatform> platform;
  std::shared_ptr<zeph::app::AppCell> cell;
  zeph::window::AnyWindowHandle window_handle;
  zeph::app::Entity<quarn_zeph::state::QuarnWindow> window_state;
};

}  // namespace quarn_zeph_testing
