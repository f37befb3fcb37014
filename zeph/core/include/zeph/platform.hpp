#pragma once

// The platform as the application object sees it: executors, text system,
// keyboard information, displays and windows, the clipboard, menus and the
// callbacks it keeps. The 73 operations of the interface come in a fixed
// order (the numbers in the comments); the Linux platform implements every
// one. A default here is the answer of a platform that has nothing to offer
// for that operation; positions no caller names carry their number.

#include <any>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeph_scheduler/platform/dispatcher.hpp"
#include "zeph/platform/display.hpp"
#include "zeph/platform/native_window.hpp"
#include "zeph/platform/text_system.hpp"
#include "zeph/platform/values.hpp"
#include "zeph/window.hpp"
#include "zeph_scheduler/channel.hpp"
#include "zeph_scheduler/executor.hpp"

namespace zeph::platform {

class PlatformKeyboardLayout {
 public:
  virtual ~PlatformKeyboardLayout() = default;
  virtual std::string id() const = 0;
  virtual std::string name() const { return id(); }
};

class PlatformKeyboardMapper {
 public:
  virtual ~PlatformKeyboardMapper() = default;
  // The keystroke as the current layout types it.
  virtual std::string map_keystroke(std::string keystroke) const { return keystroke; }
  // The key of the US layout at the same place, when the layout knows it.
  virtual std::optional<std::string> us_layout_key(std::string_view) const { return std::nullopt; }
};

// A screen-capture source; none is ever produced on Linux.
struct ScreenCaptureSource {
  std::uint64_t id = 0;
};

using PlatformError = std::string;
template <class T>
using PlatformResult = std::expected<T, PlatformError>;

class Platform {
 public:
  virtual ~Platform() = default;

  /* 1 */ virtual zeph_scheduler::executor::BackgroundExecutor background_executor() = 0;
  /* 2 */ virtual zeph_scheduler::executor::ForegroundExecutor foreground_executor() = 0;
  /* 3 */ virtual std::shared_ptr<PlatformTextSystem> text_system() = 0;
  /* 4 */ virtual void op_4() {}
  // Calls `on_launch` once, runs the event loop until quit, then the quit
  // handler.
  /* 5 */ virtual void run(std::function<void()> on_launch) { on_launch(); }
  // Asks the event loop to stop.
  /* 6 */ virtual void quit() = 0;
  /* 7 */ virtual void restart(std::optional<std::filesystem::path> /*app_path*/, std::vector<std::string> /*arguments*/) {}
  /* 8 */ virtual void activate(bool /*ignoring_other_apps*/) {}
  /* 9 */ virtual void hide() {}
  /* 10 */ virtual void hide_other_apps() {}
  /* 11 */ virtual void unhide_other_apps() {}
  /* 12 */ virtual std::vector<std::shared_ptr<PlatformDisplay>> displays() { return {}; }
  /* 13 */ virtual std::shared_ptr<PlatformDisplay> main_display() { return nullptr; }
  /* 14 */ virtual std::optional<window::AnyWindowHandle> active_window() = 0;
  /* 15 */ virtual std::optional<std::vector<window::AnyWindowHandle>> window_stack() { return std::nullopt; }
  /* 16 */ virtual bool is_screen_capture_supported() { return false; }
  /* 17 */ virtual zeph_scheduler::channel::OneshotReceiver<PlatformResult<std::vector<ScreenCaptureSource>>>
  screen_capture_sources();
  /* 18 */ virtual PlatformResult<std::unique_ptr<NativeWindow>> create_window(window::AnyWindowHandle, WindowParams) {
    return std::unexpected(PlatformError("no windows on this platform"));
  }
  /* 19 */ virtual WindowAppearance window_appearance() { return WindowAppearance::Light; }
  /* 20 */ virtual void op_20() {}
  /* 21 */ virtual std::optional<WindowButtonLayout> button_layout() { return std::nullopt; }
  /* 22 */ virtual void open_url(std::string_view) {}
  /* 23 */ virtual void on_open_urls(std::function<void(std::vector<std::string>)>) {}
  /* 24 */ virtual zeph_scheduler::executor::Task<PlatformResult<void>> register_url_scheme(std::string_view scheme);
  /* 25 */ virtual zeph_scheduler::channel::OneshotReceiver<PlatformResult<std::optional<std::vector<std::filesystem::path>>>>
  prompt_for_paths(PathPromptOptions options);
  /* 26 */ virtual zeph_scheduler::channel::OneshotReceiver<PlatformResult<std::optional<std::filesystem::path>>>
  prompt_for_new_path(std::filesystem::path directory, std::optional<std::string> suggested_name);
  /* 27 */ virtual bool op_27() { return false; }
  /* 28 */ virtual void reveal_path(const std::filesystem::path&) {}
  /* 29 */ virtual void open_with_system(const std::filesystem::path&) {}
  /* 30 */ virtual void on_quit(std::function<void()> callback) = 0;
  /* 31 */ virtual void on_reopen(std::function<void()>) {}
  /* 32 */ virtual void on_system_wake(std::function<void()>) {}
  /* 33 */ virtual void op_33(std::function<void()>) {}
  /* 34 */ virtual void op_34(std::function<void()>) {}
  /* 35 */ virtual bool op_35() { return false; }
  /* 36 */ virtual void set_menus(std::vector<app_menu::AppMenu>) {}
  /* 37 */ virtual std::optional<std::vector<app_menu::AppMenu>> get_menus() { return std::nullopt; }
  /* 38 */ virtual void set_dock_menu(std::vector<app_menu::AppMenuItem>) {}
  /* 39 */ virtual void op_39() {}
  /* 40 */ virtual void op_40() {}
  // Keeps neither list and returns no entries, on every platform of the
  // program.
  /* 41 */ virtual std::vector<EntryGroup> update_menu_and_entries(std::vector<app_menu::AppMenuItem> items,
                                                                  std::vector<EntryGroup> entries);
  /* 42 */ virtual void on_app_menu_action(std::function<void(const action::Action&)> callback) = 0;
  /* 43 */ virtual void on_will_open_app_menu(std::function<void()> callback) = 0;
  /* 44 */ virtual void on_validate_app_menu_command(std::function<bool(const action::Action&)> callback) = 0;
  /* 45 */ virtual bool op_45() { return false; }
  /* 46 */ virtual void op_46(std::function<void()>) {}
  /* 47 */ virtual void set_notification_app_name(std::string_view) {}
  /* 48 */ virtual void show_system_notification(SystemNotification) {}
  /* 49 */ virtual void op_49() {}
  /* 50 */ virtual void on_notification_action(std::function<void(std::string, std::string)>) {}
  /* 51 */ virtual std::string_view compositor_name() { return ""; }
  /* 52 */ virtual PlatformResult<std::filesystem::path> app_path();
  /* 53 */ virtual PlatformResult<std::filesystem::path> path_for_auxiliary_executable(std::string_view name);
  /* 54 */ virtual void set_cursor_style(CursorStyle) {}
  /* 55 */ virtual void hide_cursor() {}
  /* 56 */ virtual bool is_cursor_visible() { return true; }
  /* 57 */ virtual bool op_57() { return false; }
  /* 58 */ virtual std::optional<ClipboardItem> read_clipboard() { return std::nullopt; }
  /* 59 */ virtual void write_to_clipboard(ClipboardItem) {}
  // The read of `read_clipboard`, wrapped unlooked-at in the first
  // alternative.
  /* 60 */ virtual ClipboardReadResult read_clipboard_result() { return ClipboardContents{read_clipboard()}; }
  /* 61 */ virtual std::optional<ClipboardItem> read_from_primary() { return std::nullopt; }
  /* 62 */ virtual void write_to_primary(ClipboardItem) {}
  /* 63 */ virtual zeph_scheduler::executor::Task<PlatformResult<void>> write_credentials(std::string url,
                                                                                          std::string username,
                                                                                          std::vector<std::uint8_t> password);
  /* 64 */ virtual zeph_scheduler::executor::Task<PlatformResult<std::optional<std::pair<std::string, std::vector<std::uint8_t>>>>>
  read_credentials(std::string url);
  /* 65 */ virtual zeph_scheduler::executor::Task<PlatformResult<void>> delete_credentials(std::string url);
  /* 66 */ virtual std::shared_ptr<PlatformKeyboardLayout> keyboard_layout() = 0;
  /* 67 */ virtual std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper() = 0;
  /* 68 */ virtual void on_keyboard_layout_change(std::function<void()> callback) = 0;
  /* 69 */ virtual void op_69(std::function<void()>) {}
  /* 70 */ virtual void set_gpu_requirements(std::any) {}
  /* 71 */ virtual void set_app_name(std::string_view) {}
  /* 72 */ virtual bool op_72() { return false; }
  /* 73 */ virtual void op_73() {}

  // Not an operation of the table: the platform windows the platform itself
  // keeps track of, which the application searches by window id.
  virtual std::vector<std::shared_ptr<NativeWindow>> windows() { return {}; }
};

}  // namespace zeph::platform
