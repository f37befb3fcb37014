#pragma once

// The callbacks window construction registers on the native window, in the
// order the platform contract fixes: close (one-shot), then (after the frame
// callback and the frame-request hook) resize, move, appearance, button
// layout, focus change, pointer presence, input, control hit test and the
// five tab callbacks.

#include "zeph/window.hpp"

namespace zeph::app::async_context {
class AsyncApp;
}
namespace zeph::platform {
class NativeWindow;
}

namespace zeph::window {

void register_close_callback(platform::NativeWindow& native, AnyWindowHandle handle,
                             const app::async_context::AsyncApp& async);
void register_event_callbacks(platform::NativeWindow& native, AnyWindowHandle handle,
                              const app::async_context::AsyncApp& async);

}  // namespace zeph::window
