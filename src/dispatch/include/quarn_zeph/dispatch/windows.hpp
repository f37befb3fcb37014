#pragma once

// The application globals through which the program reaches its windows.

#include <vector>

#include "quarn_zeph/state/quarn_window.hpp"
#include "zeph/app.hpp"


namespace quarn_zeph::dispatch {

// The main window's state, held weakly: set when the main window's state is
// built, replacing an earlier main window's.
struct MainWindowHandle {
  zeph::app::WeakEntity<state::QuarnWindow> window_state;
};

// The windows the program opened.
struct OpenWindows {
  std::vector<zeph::window::AnyWindowHandle> windows;
};

// Drops the handles whose window is gone, then appends `window`.
void remember_open_window(zeph::app::App& app, zeph::window::AnyWindowHandle window);

// Opens the bug-report window. The window is not built yet: the request is
// logged as such and nothing opens.
void open_bug_report_window(zeph::app::App& app);

}  // namespace quarn_zeph::dispatch
