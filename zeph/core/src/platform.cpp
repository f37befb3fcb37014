#include "zeph/platform.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/ascii.hpp"
#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph/borrow_cell.hpp"

namespace zeph {

void fatal_borrow_conflict(bool wanted_mutable, const std::source_location& location) {
  foundation::fatal(std::string(wanted_mutable ? "already borrowed" : "already mutably borrowed") + " at " +
                    std::string(foundation::log::source_root_relative(location.file_name())) + ":" + std::to_string(location.line()) + ":" +
                    std::to_string(location.column()));
}

}  // namespace zeph

namespace zeph::platform {

namespace {

template <class T>
zeph_scheduler::channel::OneshotReceiver<T> answered(T value) {
  auto [tx, rx] = zeph_scheduler::channel::oneshot<T>();
  std::move(tx).send(std::move(value));
  return std::move(rx);
}

}  // namespace

Image Image::from_bytes(ImageFormat format, std::vector<std::uint8_t> bytes) {
  // FNV-1a over the bytes: equal pictures share an identity.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return Image{format, std::move(bytes), hash};
}

ClipboardItem ClipboardItem::from_text(std::string text) {
  return ClipboardItem{{ClipboardString{std::move(text), std::nullopt}}};
}

ClipboardItem ClipboardItem::from_image(Image image) { return ClipboardItem{{std::move(image)}}; }

std::optional<std::string> ClipboardItem::text() const {
  std::optional<std::string> joined;
  for (const auto& entry : entries) {
    if (const auto* text = std::get_if<ClipboardString>(&entry)) joined = joined.value_or("") + text->text;
  }
  if (joined) return joined;
  std::optional<std::string> paths;
  for (const auto& entry : entries) {
    const auto* external = std::get_if<ExternalPaths>(&entry);
    if (!external) continue;
    for (const auto& path : external->paths) {
      if (paths && !paths->empty()) *paths += '\n';
      paths = paths.value_or("") + path.string();
    }
  }
  return paths;
}

WindowButtonLayout WindowButtonLayout::linux_default() {
  WindowButtonLayout layout;
  layout.right = {WindowButton::Minimize, WindowButton::Maximize, WindowButton::Close};
  return layout;
}

std::expected<WindowButtonLayout, std::string> WindowButtonLayout::parse(std::string_view text) {
  std::string_view left;
  std::string_view right = text;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    left = text.substr(0, colon);
    right = text.substr(colon + 1);
  }
  std::vector<std::string> unknown;
  bool recognised = false;
  auto side = [&](std::string_view part, std::array<std::optional<WindowButton>, 3>& out) {
    std::size_t filled = 0;
    while (!part.empty() || filled == 0) {
      const auto comma = part.find(',');
      const std::string_view name = foundation::trim_ascii_space(part.substr(0, comma));
      part = comma == std::string_view::npos ? std::string_view() : part.substr(comma + 1);
      std::optional<WindowButton> button;
      if (name == "minimize") button = WindowButton::Minimize;
      else if (name == "maximize") button = WindowButton::Maximize;
      else if (name == "close") button = WindowButton::Close;
      else if (!name.empty()) unknown.emplace_back(name);
      if (button && filled < out.size() && std::find(out.begin(), out.end(), button) == out.end()) {
        out[filled++] = button;
        recognised = true;
      }
      if (comma == std::string_view::npos) break;
    }
  };
  WindowButtonLayout layout;
  side(left, layout.left);
  side(right, layout.right);
  if (!unknown.empty() && !recognised) {
    std::string names;
    for (const auto& name : unknown) names += (names.empty() ? "" : ", ") + name;
    return std::unexpected("unrecognized button names: " + names);
  }
  return layout;
}

Bounds default_window_bounds_for(const Bounds& display) {
  const Size size{std::min(display.size.width, 1536.0f), std::min(display.size.height, 1095.0f)};
  return Bounds{{display.origin.x + (display.size.width - size.width) / 2,
                 display.origin.y + (display.size.height - size.height) / 2},
                size};
}

void NativeWindow::show_character_palette() {
  foundation::log::warn("zeph::platform", "show_character_palette is not implemented by this platform backend");
}

zeph_scheduler::channel::OneshotReceiver<PlatformResult<std::vector<ScreenCaptureSource>>> Platform::screen_capture_sources() {
  return answered(PlatformResult<std::vector<ScreenCaptureSource>>(
      std::unexpected(PlatformError("zeph was compiled without the screen-capture feature"))));
}

zeph_scheduler::executor::Task<PlatformResult<void>> Platform::register_url_scheme(std::string_view) {
  return zeph_scheduler::executor::Task<PlatformResult<void>>::ready(
      std::unexpected(PlatformError("register_url_scheme unimplemented")));
}

zeph_scheduler::channel::OneshotReceiver<PlatformResult<std::optional<std::vector<std::filesystem::path>>>>
Platform::prompt_for_paths(PathPromptOptions) {
  return answered(PlatformResult<std::optional<std::vector<std::filesystem::path>>>(
      std::unexpected(PlatformError("prompt_for_paths is not available on this platform"))));
}

zeph_scheduler::channel::OneshotReceiver<PlatformResult<std::optional<std::filesystem::path>>> Platform::prompt_for_new_path(
    std::filesystem::path, std::optional<std::string>) {
  return answered(PlatformResult<std::optional<std::filesystem::path>>(
      std::unexpected(PlatformError("prompt_for_new_path is not available on this platform"))));
}

std::vector<EntryGroup> Platform::update_menu_and_entries(std::vector<app_menu::AppMenuItem> items,
                                                          std::vector<EntryGroup> entries) {
  // Both lists end here, the entries first.
  { auto dropped = std::move(entries); }
  { auto dropped = std::move(items); }
  return {};
}

PlatformResult<std::filesystem::path> Platform::app_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(PlatformError(error.message() + " (os error " + std::to_string(error.value()) + ")"));
  return path;
}

PlatformResult<std::filesystem::path> Platform::path_for_auxiliary_executable(std::string_view) {
  return std::unexpected(PlatformError("path_for_auxiliary_executable is not available on this platform"));
}

zeph_scheduler::executor::Task<PlatformResult<void>> Platform::write_credentials(std::string, std::string,
                                                                                 std::vector<std::uint8_t>) {
  return zeph_scheduler::executor::Task<PlatformResult<void>>::ready(
      std::unexpected(PlatformError("credential storage is not available on this platform")));
}

zeph_scheduler::executor::Task<PlatformResult<std::optional<std::pair<std::string, std::vector<std::uint8_t>>>>>
Platform::read_credentials(std::string) {
  return zeph_scheduler::executor::Task<PlatformResult<std::optional<std::pair<std::string, std::vector<std::uint8_t>>>>>::ready(
      std::unexpected(PlatformError("credential storage is not available on this platform")));
}

zeph_scheduler::executor::Task<PlatformResult<void>> Platform::delete_credentials(std::string) {
  return zeph_scheduler::executor::Task<PlatformResult<void>>::ready(
      std::unexpected(PlatformError("credential storage is not available on this platform")));
}

}  // namespace zeph::platform
