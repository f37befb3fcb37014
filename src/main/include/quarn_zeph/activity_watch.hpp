#pragma once

namespace quarn_zeph::state {
class QuarnWindow;
}
namespace zeph::app::context {
template <class T>
class Context;
}

namespace quarn_zeph::main {

// Starts the watch of other programs' activity for the window state: a task
// on the main thread that holds the window state weakly and ends once it is
// gone. The watch itself is not built yet: nothing starts.
void start_activity_watch(zeph::app::context::Context<state::QuarnWindow>& cx);

}  // namespace quarn_zeph::main
