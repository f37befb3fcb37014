// Only the focused element's text input handler reaches the next frame;
// any other is released at once.

#include <gtest/gtest.h>

#include <memory>

#include "zeph/platform/native_window.hpp"
#include "zeph/window.hpp"
#include "zeph/window/focus.hpp"
#include "zeph/window/frame_state.hpp"

namespace zeph::window {
namespace {

// A handler that says when it is released.
struct ProbeHandler : platform::TextInputHandler {
  std::shared_ptr<bool> released;
  explicit ProbeHandler(std::shared_ptr<bool> flag) : released(std::move(flag)) {}
  ~ProbeHandler() override { *released = true; }
};

TEST(InputHandlerRegistrationTest, OnlyTheFocusedElementsHandlerIsKept) {
  auto table = std::make_shared<FocusTable>();
  const FocusHandle field = FocusHandle::create(table);
  const FocusHandle other = FocusHandle::create(table);
  struct Case {
    const char* name;
    std::optional<FocusId> focused;
    const FocusHandle* offered;
    bool kept;
  };
  const Case cases[] = {
      {"the focused element", field.id(), &field, true},
      {"another element", field.id(), &other, false},
      {"nothing focused", std::nullopt, &field, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window window;
    window.focused = c.focused;
    auto released = std::make_shared<bool>(false);
    window.register_input_handler(*c.offered, std::make_unique<ProbeHandler>(released));
    EXPECT_EQ(window.next_frame().text_input_handlers.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(*released, !c.kept);
  }
}

}  // namespace
}  // namespace zeph::window
