#pragma once

// The bodies of `LinuxPlatform<Client>`, included by the one file per
// client that instantiates it.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/debug_text.hpp"
#include "foundation/log.hpp"
#include "zeph_ce_linux/linux/platform.hpp"

extern char** environ;

namespace zeph_ce_linux::linux::platform {

inline constexpr std::string_view kPlatformLogTarget = "zeph_ce_linux::linux::platform";

// Positions 25, 26, 29, 48, 50 and 63 to 65 wait for the desktop services
// (opening files, pickers, notifications, the keyring).
std::string not_built_yet(std::string_view operation);
// Spawns `argv` with inherited standard streams and does not wait; the
// operating system's error text on failure.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);
void start_system_wake_listener(LinuxCommon& common);

template <class Client>
zeph_scheduler::executor::BackgroundExecutor LinuxPlatform<Client>::background_executor() {
  return client_.with_common([](LinuxCommon& common) { return common.background_executor; });
}

template <class Client>
zeph_scheduler::executor::ForegroundExecutor LinuxPlatform<Client>::foreground_executor() {
  return client_.with_common([](LinuxCommon& common) { return common.foreground_executor; });
}

template <class Client>
std::shared_ptr<zeph::platform::PlatformTextSystem> LinuxPlatform<Client>::text_system() {
  return client_.with_common([](LinuxCommon& common) { return common.text_system; });
}

template <class Client>
void LinuxPlatform<Client>::run(std::function<void()> on_launch) {
  { auto launch = std::move(on_launch); launch(); }
  client_.run();
  // Taken out first: the handler may call back into the platform.
  auto quit = client_.with_common([](LinuxCommon& common) { return std::exchange(common.handlers.quit, nullptr); });
  if (quit) quit();
}

template <class Client>
void LinuxPlatform<Client>::quit() {
  client_.with_common([](LinuxCommon& common) { common.loop_signal.stop(); });
}

template <class Client>
void LinuxPlatform<Client>::restart(std::optional<std::filesystem::path> app_path, std::vector<std::string> arguments) {
  const std::string pid = std::to_string(::getpid());
  if (!app_path) {
    auto running = this->app_path();
    if (!running) {
      foundation::log::error(kPlatformLogTarget, "Failed to get app path: " + running.error());
      return;
    }
    app_path = *running;
  }
  foundation::log::info(kPlatformLogTarget, "Restarting process, using app path: " + foundation::debug_quoted(app_path->native()));
  std::vector<std::string> argv{"/usr/bin/env", "bash", "-c", std::string(kRestartScript), pid, app_path->string()};
  for (auto& argument : arguments) argv.push_back(std::move(argument));
  if (auto failed = spawn_detached(argv)) {
    foundation::log::error(kPlatformLogTarget, "failed to spawn restart script: " + *failed);
    return;
  }
  quit();
}

template <class Client>
void LinuxPlatform<Client>::activate(bool) {
  foundation::log::info(kPlatformLogTarget, "activate is not implemented on Linux, ignoring the call");
}
template <class Client>
void LinuxPlatform<Client>::hide() {
  foundation::log::info(kPlatformLogTarget, "hide is not implemented on Linux, ignoring the call");
}
template <class Client>
void LinuxPlatform<Client>::hide_other_apps() {
  foundation::log::info(kPlatformLogTarget, "hide_other_apps is not implemented on Linux, ignoring the call");
}
template <class Client>
void LinuxPlatform<Client>::unhide_other_apps() {
  foundation::log::info(kPlatformLogTarget, "unhide_other_apps is not implemented on Linux, ignoring the call");
}

template <class Client>
std::vector<std::shared_ptr<zeph::platform::PlatformDisplay>> LinuxPlatform<Client>::displays() {
  return client_.displays();
}
template <class Client>
std::shared_ptr<zeph::platform::PlatformDisplay> LinuxPlatform<Client>::main_display() {
  return client_.primary_display();
}
template <class Client>
std::optional<zeph::window::AnyWindowHandle> LinuxPlatform<Client>::active_window() {
  return client_.active_window();
}
template <class Client>
std::optional<std::vector<zeph::window::AnyWindowHandle>> LinuxPlatform<Client>::window_stack() {
  return client_.window_stack();
}
template <class Client>
zeph::platform::PlatformResult<std::unique_ptr<zeph::platform::NativeWindow>> LinuxPlatform<Client>::create_window(
    zeph::window::AnyWindowHandle handle, zeph::platform::WindowParams params) {
  return client_.open_window(handle, std::move(params));
}
template <class Client>
zeph::platform::WindowAppearance LinuxPlatform<Client>::window_appearance() {
  return client_.with_common([](LinuxCommon& common) { return common.appearance; });
}
template <class Client>
std::optional<zeph::platform::WindowButtonLayout> LinuxPlatform<Client>::button_layout() {
  return client_.with_common([](LinuxCommon& common) { return common.button_layout; });
}
template <class Client>
void LinuxPlatform<Client>::open_url(std::string_view url) {
  client_.open_uri(url);
}
template <class Client>
void LinuxPlatform<Client>::on_open_urls(std::function<void(std::vector<std::string>)> callback) {
  client_.with_common([&](LinuxCommon& common) { common.handlers.open_urls = std::move(callback); });
}

template <class Client>
zeph_scheduler::channel::OneshotReceiver<zeph::platform::PlatformResult<std::optional<std::vector<std::filesystem::path>>>>
LinuxPlatform<Client>::prompt_for_paths(zeph::platform::PathPromptOptions) {
  auto [tx, rx] = zeph_scheduler::channel::oneshot<zeph::platform::PlatformResult<std::optional<std::vector<std::filesystem::path>>>>();
  std::move(tx).send(std::unexpected(not_built_yet("prompt_for_paths")));
  return std::move(rx);
}
template <class Client>
zeph_scheduler::channel::OneshotReceiver<zeph::platform::PlatformResult<std::optional<std::filesystem::path>>>
LinuxPlatform<Client>::prompt_for_new_path(std::filesystem::path, std::optional<std::string>) {
  auto [tx, rx] = zeph_scheduler::channel::oneshot<zeph::platform::PlatformResult<std::optional<std::filesystem::path>>>();
  std::move(tx).send(std::unexpected(not_built_yet("prompt_for_new_path")));
  return std::move(rx);
}
template <class Client>
void LinuxPlatform<Client>::reveal_path(const std::filesystem::path& path) {
  client_.reveal_path(path);
}
template <class Client>
void LinuxPlatform<Client>::open_with_system(const std::filesystem::path&) {
  foundation::log::warn(kPlatformLogTarget, not_built_yet("open_with_system"));
}
template <class Client>
void LinuxPlatform<Client>::on_quit(std::function<void()> callback) {
  client_.with_common([&](LinuxCommon& common) { common.handlers.quit = std::move(callback); });
}
template <class Client>
void LinuxPlatform<Client>::on_reopen(std::function<void()> callback) {
  client_.with_common([&](LinuxCommon& common) { common.handlers.reopen = std::move(callback); });
}
template <class Client>
void LinuxPlatform<Client>::on_system_wake(std::function<void()> callback) {
  client_.with_common([&](LinuxCommon& common) {
    common.handlers.system_wake = std::move(callback);
    if (!common.system_wake_listener_started) start_system_wake_listener(common);
  });
}
template <class Client>
void LinuxPlatform<Client>::set_menus(std::vector<zeph::platform::app_menu::AppMenu> menus) {
  client_.with_common([&](LinuxCommon& common) { common.menus = std::move(menus); });
}
template <class Client>
std::optional<std::vector<zeph::platform::app_menu::AppMenu>> LinuxPlatform<Client>::get_menus() {
  return client_.with_common([](LinuxCommon& common) { return common.menus; });
}
template <class Client>
void LinuxPlatform<Client>::on_app_menu_action(std::function<void(const zeph::action::Action&)> callback) {
  client_.with_common([&](LinuxCommon& common) { common.handlers.app_menu_action = std::move(callback); });
}
template <class Client>
void LinuxPlatform<Client>::on_will_open_app_menu(std::function<void()> callback) {
  client_.with_common([&](LinuxCommon& common) { common.handlers.will_open_app_menu = std::move(callback); });
}
template <class Client>
void LinuxPlatform<Client>::on_validate_app_menu_command(std::function<bool(const zeph::action::Action&)> callback) {
  client_.with_common([&](LinuxCommon& common) { common.handlers.validate_app_menu_command = std::move(callback); });
}
template <class Client>
void LinuxPlatform<Client>::set_notification_app_name(std::string_view name) {
  client_.with_common([&](LinuxCommon& common) { common.notification_app_name = std::string(name); });
}
template <class Client>
void LinuxPlatform<Client>::show_system_notification(zeph::platform::SystemNotification) {
  foundation::log::warn(kPlatformLogTarget, not_built_yet("show_system_notification"));
}
template <class Client>
void LinuxPlatform<Client>::op_49() {
  client_.with_common([](LinuxCommon&) {});
}
template <class Client>
void LinuxPlatform<Client>::on_notification_action(std::function<void(std::string, std::string)>) {
  foundation::log::warn(kPlatformLogTarget, not_built_yet("on_notification_action"));
}
template <class Client>
std::string_view LinuxPlatform<Client>::compositor_name() {
  return client_.compositor_name();
}
template <class Client>
zeph::platform::PlatformResult<std::filesystem::path> LinuxPlatform<Client>::path_for_auxiliary_executable(std::string_view) {
  return std::unexpected(zeph::platform::PlatformError(
      "Platform<LinuxPlatform>::path_for_auxiliary_executable is not implemented yet"));
}
template <class Client>
void LinuxPlatform<Client>::set_cursor_style(zeph::platform::CursorStyle style) {
  client_.set_cursor_style(style);
}
template <class Client>
void LinuxPlatform<Client>::hide_cursor() {
  client_.hide_cursor();
}
template <class Client>
bool LinuxPlatform<Client>::is_cursor_visible() {
  return client_.is_cursor_visible();
}
template <class Client>
bool LinuxPlatform<Client>::op_57() {
  return client_.with_common([](LinuxCommon& common) { return common.op_57_flag; });
}
template <class Client>
std::optional<zeph::platform::ClipboardItem> LinuxPlatform<Client>::read_clipboard() {
  return client_.read_from_clipboard();
}
template <class Client>
void LinuxPlatform<Client>::write_to_clipboard(zeph::platform::ClipboardItem item) {
  client_.write_to_clipboard(std::move(item));
}
template <class Client>
std::optional<zeph::platform::ClipboardItem> LinuxPlatform<Client>::read_from_primary() {
  return client_.read_from_primary();
}
template <class Client>
void LinuxPlatform<Client>::write_to_primary(zeph::platform::ClipboardItem item) {
  client_.write_to_primary(std::move(item));
}
template <class Client>
zeph_scheduler::executor::Task<zeph::platform::PlatformResult<void>> LinuxPlatform<Client>::write_credentials(
    std::string, std::string, std::vector<std::uint8_t>) {
  return zeph_scheduler::executor::Task<zeph::platform::PlatformResult<void>>::ready(
      std::unexpected(not_built_yet("write_credentials")));
}
template <class Client>
zeph_scheduler::executor::Task<zeph::platform::PlatformResult<std::optional<std::pair<std::string, std::vector<std::uint8_t>>>>>
LinuxPlatform<Client>::read_credentials(std::string) {
  return zeph_scheduler::executor::Task<
      zeph::platform::PlatformResult<std::optional<std::pair<std::string, std::vector<std::uint8_t>>>>>::
      ready(std::unexpected(not_built_yet("read_credentials")));
}
template <class Client>
zeph_scheduler::executor::Task<zeph::platform::PlatformResult<void>> LinuxPlatform<Client>::delete_credentials(std::string) {
  return zeph_scheduler::executor::Task<zeph::platform::PlatformResult<void>>::ready(
      std::unexpected(not_built_yet("delete_credentials")));
}
template <class Client>
std::shared_ptr<zeph::platform::PlatformKeyboardLayout> LinuxPlatform<Client>::keyboard_layout() {
  return client_.keyboard_layout();
}
template <class Client>
std::shared_ptr<zeph::platform::PlatformKeyboardMapper> LinuxPlatform<Client>::keyboard_mapper() {
  // The same stateless mapper for every client: keystrokes pass unchanged.
  return std::make_shared<zeph::platform::PlatformKeyboardMapper>();
}
template <class Client>
void LinuxPlatform<Client>::on_keyboard_layout_change(std::function<void()> callback) {
  client_.with_common([&](LinuxCommon& common) { common.handlers.keyboard_layout_change = std::move(callback); });
}
template <class Client>
void LinuxPlatform<Client>::set_gpu_requirements(std::any value) {
  client_.set_gpu_requirements(std::move(value));
}
template <class Client>
void LinuxPlatform<Client>::set_app_name(std::string_view name) {
  client_.with_common([&](LinuxCommon& common) { common.app_name = std::string(name); });
}

}  // namespace zeph_ce_linux::linux::platform
