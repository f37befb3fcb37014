#include "zeph_ce_linux/linux/cursor_names.hpp"

#include <array>

#include "zeph_ce_linux/linux/error_chain.hpp"

namespace zeph_ce_linux::linux {

namespace {
using zeph::platform::CursorStyle;
using namespace std::string_view_literals;

struct StyleNames {
  std::string_view style;
  std::array<std::string_view, 6> names;
  std::size_t count;
};

// In the order of CursorStyle.
constexpr std::array<StyleNames, 25> kTable{{
    {"Arrow", {"left_ptr"}, 1},
    {"IBeam", {"text", "xterm"}, 2},
    {"Crosshair", {"crosshair", "cross"}, 2},
    {"ClosedHand", {"closedhand", "grabbing", "hand2"}, 3},
    {"OpenHand", {"openhand", "grab", "hand1"}, 3},
    {"PointingHand", {"pointer", "hand", "hand2"}, 3},
    {"ResizeLeft", {"w-resize", "left_side"}, 2},
    {"ResizeRight", {"e-resize", "right_side"}, 2},
    {"ResizeLeftRight", {"ew-resize", "sb_h_double_arrow"}, 2},
    {"ResizeUp", {"n-resize", "top_side"}, 2},
    {"ResizeDown", {"s-resize", "bottom_side"}, 2},
    {"ResizeUpDown", {"sb_v_double_arrow", "ns-resize"}, 2},
    {"ResizeUpLeft", {"nw-resize", "nw_resize", "top_left_corner", "size_fdiag", "bd_double_arrow", "nwse-resize"}, 6},
    {"ResizeUpRight", {"ne-resize", "ne_resize", "top_right_corner", "size_bdiag", "fd_double_arrow", "nesw-resize"}, 6},
    {"ResizeDownLeft",
     {"sw-resize", "sw_resize", "bottom_left_corner", "size_bdiag", "fd_double_arrow", "nesw-resize"},
     6},
    {"ResizeDownRight",
     {"se-resize", "se_resize", "bottom_right_corner", "size_fdiag", "bd_double_arrow", "nwse-resize"},
     6},
    {"ResizeUpLeftDownRight", {"size_fdiag", "bd_double_arrow", "nwse-resize"}, 3},
    {"ResizeUpRightDownLeft", {"size_bdiag", "nesw-resize", "fd_double_arrow"}, 3},
    {"ResizeColumn", {"col-resize", "sb_h_double_arrow"}, 2},
    {"ResizeRow", {"row-resize", "sb_v_double_arrow"}, 2},
    {"IBeamCursorForVerticalLayout", {"vertical-text"}, 1},
    {"OperationNotAllowed", {"not-allowed", "crossed_circle"}, 2},
    {"DragLink", {"alias"}, 1},
    {"DragCopy", {"copy"}, 1},
    {"ContextualMenu", {"context-menu"}, 1},
}};

const StyleNames& entry(CursorStyle style) {
  const auto index = static_cast<std::size_t>(style);
  return kTable[index < kTable.size() ? index : 0];
}

std::string name_list(std::span<const std::string_view> names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + std::string(names[i]) + "\"";
  }
  return out + "]";
}
}  // namespace

std::span<const std::string_view> cursor_theme_names(CursorStyle style) {
  const auto& found = entry(style);
  return std::span<const std::string_view>(found.names.data(), found.count);
}

std::string_view cursor_style_name(CursorStyle style) { return entry(style).style; }

std::string describe_cursor_failure(std::span<const std::string_view> names, const std::vector<std::string>& errors) {
  if (errors.empty()) return "did not find cursor icons " + name_list(names);
  std::string out = "errors while loading cursor icons " + name_list(names) + ":\n";
  for (const auto& error : errors) out += error + "\n";
  return out;
}

void log_cursor_failure(foundation::log::Target target, std::string_view client, const std::string& failure,
                        bool fell_back_to_default) {
  const std::string context =
      std::string(client) + (fell_back_to_default ? ": error loading cursor icon, falling back on default icon '"
                                                  : ": error loading default cursor fallback '") +
      std::string(kDefaultCursorName) + "'";
  foundation::log::error(target, ErrorChain(failure).context(context).text());
}

}  // namespace zeph_ce_linux::linux
