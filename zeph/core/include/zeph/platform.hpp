#pragma once

// The platform as the application object sees it: executors, text system,
// keyboard information, windows, quitting and the callbacks it keeps.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeph_scheduler/platform/dispatcher.hpp"
#include "zeph/window.hpp"
#include "zeph_scheduler/executor.hpp"

namespace zeph::platform {

class PlatformTextSystem {
 public:
  virtual ~PlatformTextSystem() = default;
};

class PlatformKeyboardLayout {
 public:
  virtual ~PlatformKeyboardLayout() = default;
  virtual std::string id() const = 0;
};

class PlatformKeyboardMapper {
 public:
  virtual ~PlatformKeyboardMapper() = default;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual window::WindowId window_id() const = 0;
  virtual void request_frame() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual zeph_scheduler::executor::BackgroundExecutor background_executor() = 0;
  virtual zeph_scheduler::executor::ForegroundExecutor foreground_executor() = 0;
  virtual std::shared_ptr<PlatformTextSystem> text_system() = 0;
  virtual std::shared_ptr<PlatformKeyboardLayout> keyboard_layout() = 0;
  virtual std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() = 0;
  virtual std::optional<window::AnyWindowHandle> active_window() = 0;
  virtual std::vector<std::shared_ptr<NativeWindow>> windows() = 0;
  // Asks the event loop to stop.
  virtual void quit() = 0;

  virtual void on_keyboard_layout_change(std::function<void()> callback) = 0;
  virtual void on_quit(std::function<void()> callback) = 0;
  virtual void on_app_menu_action(std::function<void(const action::Action&)> callback) = 0;
  virtual void on_validate_app_menu_command(std::function<bool(const action::Action&)> callback) = 0;
  virtual void on_will_open_app_menu(std::function<void()> callback) = 0;
};

}  // namespace zeph::platform
