#pragma once

#include "quarn_zeph/single_instance.hpp"

namespace quarn_zeph::main {

// Stands in for the UI application's run loop until the window arrives: the
// behaviour of a "--silent" start without a tray. Registers the quit sender,
// hands every forwarded argument list to the forwarded-launch step, and
// returns when the quit handle fires.
void run_windowless(single_instance::ForwardedArgsReceiver forwarded_args);

}  // namespace quarn_zeph::main
