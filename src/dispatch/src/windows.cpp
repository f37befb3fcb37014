#include <algorithm>

#include "quarn_zeph/dispatch/windows.hpp"

namespace quarn_zeph::dispatch {

void log_dispatch(std::string_view level, std::string_view message);

void remember_open_window(zeph::app::App& app, zeph::window::AnyWindowHandle window) {
  const std::vector<zeph::window::WindowId> live = app.window_ids();
  auto& open = app.global_mut_or_default<OpenWindows>().windows;
  std::erase_if(open, [&](const zeph::window::AnyWindowHandle& handle) {
    return std::find(live.begin(), live.end(), handle.id) == live.end();
  });
  open.push_back(window);
}

void open_bug_report_window(zeph::app::App&) { log_dispatch("error", "the bug report window is not built yet"); }

}  // namespace quarn_zeph::dispatch
