#pragma once

// The one platform object of the program on Linux, generic over the client
// that talks to the display server (X11, Wayland or none at all), and the
// state every client shares: executors, handlers, menus, names and the
// system-wake channel.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeph/platform.hpp"
#include "zeph_ce_linux/linux/dispatcher.hpp"
#include "zeph_ce_linux/linux/event_loop.hpp"

namespace zeph_ce_linux::linux::platform {

// One message per system resume.
struct SystemWake {};

// The callbacks the application registers; each slot holds at most one.
struct HandlerTable {
  std::function<void(std::vector<std::string>)> open_urls;
  std::function<void()> quit;
  std::function<void()> reopen;
  std::function<void(const zeph::action::Action&)> app_menu_action;
  std::function<void()> will_open_app_menu;
  std::function<bool(const zeph::action::Action&)> validate_app_menu_command;
  std::function<void()> keyboard_layout_change;
  std::function<void()> system_wake;
};

// The families the text system is built with, primary first.
inline constexpr std::string_view kPrimaryFontFamily = "IBM Plex Sans";
inline constexpr std::array<std::string_view, 6> kFallbackFontFamilies = {"Lilex",     "Ubuntu",      "Cantarell",
                                                                          "Noto Sans", "DejaVu Sans", "Arial"};

// What every client keeps the same way; it lives inside the client's state
// and is reached only through the client's `with_common`.
struct LinuxCommon {
  event_loop::Sender<SystemWake> system_wake_sender;
  std::vector<zeph::platform::app_menu::AppMenu> menus;
  std::optional<std::string> notification_app_name;
  std::string app_name = "zeph-ce";
  std::shared_ptr<dispatcher::LinuxDispatcher> dispatcher;
  zeph_scheduler::executor::BackgroundExecutor background_executor;
  zeph_scheduler::executor::ForegroundExecutor foreground_executor;
  std::shared_ptr<zeph::platform::PlatformTextSystem> text_system;
  event_loop::LoopSignal loop_signal;
  HandlerTable handlers;
  zeph::platform::WindowButtonLayout button_layout = zeph::platform::WindowButtonLayout::linux_default();
  bool op_57_flag = false;
  bool system_wake_listener_started = false;
  zeph::platform::WindowAppearance appearance = zeph::platform::WindowAppearance::Light;

  struct Created;
  // Builds the record for a loop whose stop handle is `signal`, with the
  // receiving ends the client registers in that loop. A wake-up ping that
  // cannot be made stops the program with "Failed to create a Ping.".
  static Created create(event_loop::LoopSignal signal, dispatcher::LinuxDispatcher::Options options = {});
};

struct LinuxCommon::Created {
  LinuxCommon common;
  dispatcher::PriorityQueueLoopReceiver main_receiver;
  event_loop::Channel<SystemWake> system_wake;
};

// Registers the system-wake channel in a client's loop: at most 1,024
// notices a wake-up, each running the handler taken out of the table and
// put back (`with_common` runs the given function with the record borrowed).
void register_system_wake(event_loop::Channel<SystemWake> channel, const event_loop::LoopHandle& handle,
                          std::function<void(const std::function<void(LinuxCommon&)>&)> with_common);

// The restart script: waits for the process $0 to end, then runs $1 with the
// remaining arguments.
inline constexpr std::string_view kRestartScript =
    "while kill -0 \"$0\" 2>/dev/null; do sleep 0.1; done; app_path=\"$1\"; shift; exec \"$app_path\" \"$@\"";

// The platform object over a client. `Client` offers the operations the
// platform forwards (see README: the client contract).
template <class Client>
class LinuxPlatform : public zeph::platform::Platform {
 public:
  explicit LinuxPlatform(Client client) : client_(std::move(client)) {}
  Client& client() { return client_; }

  zeph_scheduler::executor::BackgroundExecutor background_executor() override;
  zeph_scheduler::executor::ForegroundExecutor foreground_executor() override;
  std::shared_ptr<zeph::platform::PlatformTextSystem> text_system() override;
  void op_4() override {}
  void run(std::function<void()> on_launch) override;
  void quit() override;
  void restart(std::optional<std::filesystem::path> app_path, std::vector<std::string> arguments) override;
  void activate(bool) override;
  void hide() override;
  void hide_other_apps() override;
  void unhide_other_apps() override;
  std::vector<std::shared_ptr<zeph::platform::PlatformDisplay>> displays() override;
  std::shared_ptr<zeph::platform::PlatformDisplay> main_display() override;
  std::optional<zeph::window::AnyWindowHandle> active_window() override;
  std::optional<std::vector<zeph::window::AnyWindowHandle>> window_stack() override;
  bool is_screen_capture_supported() override { return false; }
  zeph::platform::PlatformResult<std::unique_ptr<zeph::platform::NativeWindow>> create_window(
      zeph::window::AnyWindowHandle handle, zeph::platform::WindowParams params) override;
  zeph::platform::WindowAppearance window_appearance() override;
  void op_20() override {}
  std::optional<zeph::platform::WindowButtonLayout> button_layout() override;
  void open_url(std::string_view url) override;
  void on_open_urls(std::function<void(std::vector<std::string>)> callback) override;
  zeph_scheduler::channel::OneshotReceiver<zeph::platform::PlatformResult<std::optional<std::vector<std::filesystem::path>>>>
  prompt_for_paths(zeph::platform::PathPromptOptions options) override;
  zeph_scheduler::channel::OneshotReceiver<zeph::platform::PlatformResult<std::optional<std::filesystem::path>>>
  prompt_for_new_path(std::filesystem::path directory, std::optional<std::string> suggested_name) override;
  bool op_27() override { return false; }
  void reveal_path(const std::filesystem::path& path) override;
  void open_with_system(const std::filesystem::path& path) override;
  void on_quit(std::function<void()> callback) override;
  void on_reopen(std::function<void()> callback) override;
  void on_system_wake(std::function<void()> callback) override;
  void op_33(std::function<void()>) override {}
  void op_34(std::function<void()>) override {}
  bool op_35() override { return false; }
  void set_menus(std::vector<zeph::platform::app_menu::AppMenu> menus) override;
  std::optional<std::vector<zeph::platform::app_menu::AppMenu>> get_menus() override;
  void set_dock_menu(std::vector<zeph::platform::app_menu::AppMenuItem>) override {}
  void op_39() override {}
  void op_40() override {}
  void on_app_menu_action(std::function<void(const zeph::action::Action&)> callback) override;
  void on_will_open_app_menu(std::function<void()> callback) override;
  void on_validate_app_menu_command(std::function<bool(const zeph::action::Action&)> callback) override;
  bool op_45() override { return false; }
  void op_46(std::function<void()>) override {}
  void set_notification_app_name(std::string_view name) override;
  void show_system_notification(zeph::platform::SystemNotification notification) override;
  void op_49() override;
  void on_notification_action(std::function<void(std::string, std::string)> callback) override;
  std::string_view compositor_name() override;
  zeph::platform::PlatformResult<std::filesystem::path> path_for_auxiliary_executable(std::string_view name) override;
  void set_cursor_style(zeph::platform::CursorStyle style) override;
  void hide_cursor() override;
  bool is_cursor_visible() override;
  bool op_57() override;
  std::optional<zeph::platform::ClipboardItem> read_clipboard() override;
  void write_to_clipboard(zeph::platform::ClipboardItem item) override;
  std::optional<zeph::platform::ClipboardItem> read_from_primary() override;
  void write_to_primary(zeph::platform::ClipboardItem item) override;
  zeph_scheduler::executor::Task<zeph::platform::PlatformResult<void>> write_credentials(
      std::string url, std::string username, std::vector<std::uint8_t> password) override;
  zeph_scheduler::executor::Task<
      zeph::platform::PlatformResult<std::optional<std::pair<std::string, std::vector<std::uint8_t>>>>>
  read_credentials(std::string url) override;
  zeph_scheduler::executor::Task<zeph::platform::PlatformResult<void>> delete_credentials(std::string url) override;
  std::shared_ptr<zeph::platform::PlatformKeyboardLayout> keyboard_layout() override;
  std::shared_ptr<zeph::platform::PlatformKeyboardMapper> keyboard_mapper() override;
  void on_keyboard_layout_change(std::function<void()> callback) override;
  void op_69(std::function<void()>) override {}
  void set_gpu_requirements(std::any value) override;
  void set_app_name(std::string_view name) override;
  bool op_72() override { return false; }
  void op_73() override {}

 private:
  Client client_;
};

}  // namespace zeph_ce_linux::linux::platform
