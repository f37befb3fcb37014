#pragma once

namespace quarn_zeph::main {

// Remembers the calling thread as the main thread (the first call wins).
void record_main_thread();
bool is_main_thread();

// Installs the program's panic hook (quarn_zeph::logging::log_panic) in front
// of the one installed before, and the terminate handler that treats an
// uncaught exception the same way.
void install_panic_hook();

}  // namespace quarn_zeph::main
