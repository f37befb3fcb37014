#pragma once

namespace quarn_zeph::main {

// Applies the AppImage environment scrub to this process's own environment:
// the variables judged foreign are removed and XDG_DATA_DIRS is set to its
// filtered value, so that the program and every library it loads see the
// cleaned environment. Runs once at start-up, before any thread of the
// program exists (it writes the environment). A variable the platform refuses
// to remove or set stops the program.
void fix_xdg_data_dirs();

}  // namespace quarn_zeph::main
