// The text input handler an element offers while it paints: only the
// focused element's reaches the frame, which hands the last one to the
// platform window at the end of the draw.

#include "zeph/platform/native_window.hpp"
#include "zeph/window.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {

void Window::register_input_handler(const FocusHandle& handle, std::unique_ptr<platform::TextInputHandler> handler) {
  // An element that is not focused gives its handler up here, and with it
  // whatever the handler holds.
  if (!handler || !focused || *focused != handle.id()) return;
  next_frame().text_input_handlers.push_back(std::move(handler));
}

}  // namespace zeph::window
