#pragma once

// The cursor theme names of each pointer style, tried in order, and the one
// way a failure to load any of them is described and logged; the X11 and
// Wayland clients both use them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log.hpp"
#include "zeph/platform/values.hpp"

namespace zeph_ce_linux::linux {

inline constexpr std::string_view kDefaultCursorName = "left_ptr";

[[nodiscard]] std::span<const std::string_view> cursor_theme_names(zeph::platform::CursorStyle style);
[[nodiscard]] std::string_view cursor_style_name(zeph::platform::CursorStyle style);

// Why no name of `names` gave a cursor: "did not find cursor icons [..]"
// without errors, else "errors while loading cursor icons [..]:\n" and the
// errors, each followed by a line feed.
[[nodiscard]] std::string describe_cursor_failure(std::span<const std::string_view> names,
                                                  const std::vector<std::string>& errors);

// Logs (error) the failure under the context that says whether the default
// cursor stands in for it.
void log_cursor_failure(foundation::log::Target target, std::string_view client, const std::string& failure,
                        bool fell_back_to_default);

}  // namespace zeph_ce_linux::linux
