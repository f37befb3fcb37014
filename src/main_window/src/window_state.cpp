#include "quarn_zeph/main_window.hpp"

namespace quarn_zeph::main_window {

bool flush_window_state() { return false; }

}  // namespace quarn_zeph::main_window
