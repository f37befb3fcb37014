#pragma once

// The values that travel through the platform interfaces: geometry in
// logical pixels, clipboard items, cursor styles, window appearance and the
// title-bar button layout, application menus and notifications.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zeph/geometry.hpp"

namespace zeph::action {
class Action;
}

namespace zeph::platform {

// The modifier keys held with a key.
struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;
  bool function = false;
  bool operator==(const Modifiers&) const = default;
};


// Geometry in logical pixels unless said otherwise.
using Point = geometry::Point<float>;
using Size = geometry::Size<float>;
using Bounds = geometry::Bounds<float>;

// ---- clipboard

enum class ImageFormat : std::uint8_t { Png = 0, Jpeg = 1, Webp = 2, Gif = 3, Svg = 4, Bmp = 5, Tiff = 6, Ico = 7, Pnm = 8 };

struct Image {
  ImageFormat format = ImageFormat::Png;
  std::vector<std::uint8_t> bytes;
  std::uint64_t id = 0;  // a hash of the bytes, computed when the image is made
  static Image from_bytes(ImageFormat format, std::vector<std::uint8_t> bytes);
  bool operator==(const Image&) const = default;
};

struct ClipboardString {
  std::string text;
  std::optional<std::string> metadata;
  bool operator==(const ClipboardString&) const = default;
};

struct ExternalPaths {
  std::vector<std::filesystem::path> paths;
  bool operator==(const ExternalPaths&) const = default;
};

using ClipboardEntry = std::variant<ClipboardString, Image, ExternalPaths>;

// An ordered list of entries: texts, images and file paths.
struct ClipboardItem {
  std::vector<ClipboardEntry> entries;

  static ClipboardItem from_text(std::string text);
  static ClipboardItem from_image(Image image);
  // The text entries joined in order; without any, the file paths one a
  // line; none when the item has neither.
  std::optional<std::string> text() const;
  bool operator==(const ClipboardItem&) const = default;
};

// The clipboard read delivered as a value; every platform of the program
// answers the first alternative.
struct ClipboardContents {
  std::optional<ClipboardItem> item;
  bool operator==(const ClipboardContents&) const = default;
};
using ClipboardReadResult = std::variant<ClipboardContents>;

// ---- pointer, appearance, decorations

enum class CursorStyle : std::uint8_t {
  Arrow,
  IBeam,
  Crosshair,
  ClosedHand,
  OpenHand,
  PointingHand,
  ResizeLeft,
  ResizeRight,
  ResizeLeftRight,
  ResizeUp,
  ResizeDown,
  ResizeUpDown,
  ResizeUpLeft,
  ResizeUpRight,
  ResizeDownLeft,
  ResizeDownRight,
  ResizeUpLeftDownRight,
  ResizeUpRightDownLeft,
  ResizeColumn,
  ResizeRow,
  IBeamCursorForVerticalLayout,
  OperationNotAllowed,
  DragLink,
  DragCopy,
  ContextualMenu,
};

// The Linux clients produce only Light and Dark.
enum class WindowAppearance : std::uint8_t { Light = 0, VibrantLight = 1, Dark = 2, VibrantDark = 3 };

enum class WindowButton : std::uint8_t { Minimize = 0, Maximize = 1, Close = 2 };

// Up to three buttons on each side of a title bar, in order.
struct WindowButtonLayout {
  std::array<std::optional<WindowButton>, 3> left;
  std::array<std::optional<WindowButton>, 3> right;

  // Nothing on the left; minimize, maximize and close on the right.
  static WindowButtonLayout linux_default();
  // The desktop's layout text ("close:minimize,maximize", say). An error
  // names the unknown buttons when none was recognised.
  static std::expected<WindowButtonLayout, std::string> parse(std::string_view text);
  bool operator==(const WindowButtonLayout&) const = default;
};

// ---- application menus

namespace app_menu {

struct AppMenuItem;

struct AppMenu {
  std::string name;
  std::vector<AppMenuItem> items;
  bool operator==(const AppMenu&) const = default;
};

enum class AppMenuItemKind : std::uint8_t { Separator, Submenu, Action, SystemMenu };

// One owned item of an application menu.
struct AppMenuItem {
  AppMenuItemKind kind = AppMenuItemKind::Separator;
  std::string name;
  std::vector<AppMenu> submenu;              // one menu for Submenu
  std::shared_ptr<const action::Action> action;  // for Action
  bool operator==(const AppMenuItem& other) const {
    return kind == other.kind && name == other.name && submenu == other.submenu && action == other.action;
  }
};

}  // namespace app_menu

// An ordered list of owned texts.
using EntryGroup = std::vector<std::string>;

// ---- notifications and prompts

struct NotificationAction {
  std::string id;
  std::string label;
};

struct SystemNotification {
  std::string id;
  std::string title;
  std::string body;
  std::vector<NotificationAction> actions;
};

struct PathPromptOptions {
  bool files = true;
  bool directories = false;
  bool multiple = false;
  std::optional<std::filesystem::path> current_directory;
  std::optional<std::string> prompt;
};

}  // namespace zeph::platform
