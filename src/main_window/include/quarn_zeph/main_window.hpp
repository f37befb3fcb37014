#pragma once

namespace quarn_zeph::main_window {

// Writes a pending window-geometry change at once; true when one was written.
// No window exists yet, so no geometry is ever pending.
bool flush_window_state();

// The sidebar state file `quarn-zeph-sidebar-state.json` in the
// configuration directory: {"collapsed":true} or {"collapsed":false}.
// Saving drops every failure; loading gives false (expanded) for any file
// that is missing or does not read as the record.
void save_sidebar_state(bool collapsed);
bool load_sidebar_state();

}  // namespace quarn_zeph::main_window
