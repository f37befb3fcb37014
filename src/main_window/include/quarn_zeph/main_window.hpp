#pragma once

namespace quarn_zeph::main_window {

// Writes a pending window-geometry change at once; true when one was written.
// No window exists yet, so no geometry is ever pending.
bool flush_window_state();

}  // namespace quarn_zeph::main_window
