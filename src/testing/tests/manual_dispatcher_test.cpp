// The harness's clock and queues: work runs when the test says so, timers
// fire in the order of their times as the clock moves.

#include <gtest/gtest.h>

#include "quarn_zeph_testing/harness.hpp"

namespace quarn_zeph_testing {
namespace {

using namespace std::chrono_literals;

class Harness : public QuarnAppTest {};

TEST_F(Harness, TimersFireInTheOrderOfTheirTimesAsTheClockMoves) {
  std::vector<std::string> fired;
  const auto start = platform->dispatcher->now();
  cell->update([&](zeph::app::App& a) {
    auto after = [&fired, &a](std::chrono::milliseconds delay, std::string name) {
      a.spawn([delay, name, &fired](zeph::app::async_context::AsyncApp cx) -> zeph::app::Async<void> {
         co_await cx.background_executor().timer(delay);
         fired.push_back(name);
       }).detach();
    };
    after(300ms, "300");
    after(100ms, "100");
    after(3s, "3000");
  });
  run_until_idle();
  EXPECT_TRUE(fired.empty()) << "nothing fires before the clock moves";
  advance(500ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"100", "300"}));
  EXPECT_EQ(platform->dispatcher->now() - start, 500ms);
  advance(3s);
  EXPECT_EQ(fired, (std::vector<std::string>{"100", "300", "3000"}));
  EXPECT_EQ(platform->dispatcher->pending_timers(), 0u);
}

TEST_F(Harness, TheMainWindowOpensOnTheHeadlessDisplayWithItsStateAsRoot) {
  open_main_window();
  with_main_window([&](zeph::window::Window& w, zeph::app::App&) {
    ASSERT_TRUE(w.root_view.has_value());
    EXPECT_EQ(w.root_view->entity.entity_id(), window_state.entity_id());
    // No placement and no active window: the display's default bounds
    // (1536 x 1080 centred on 1920 x 1080) cascaded by 25; the far edge
    // would pass the display's bottom, so that axis goes back to the
    // display's origin and the other keeps its uncascaded value.
    const auto placement = w.window_bounds();
    EXPECT_EQ(placement.bounds.origin.x, 192);
    EXPECT_EQ(placement.bounds.origin.y, 0);
    EXPECT_EQ(placement.bounds.size.width, 1536);
    EXPECT_EQ(placement.bounds.size.height, 1080);
  });
  EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), (home.path() / "config").string());
}

}  // namespace
}  // namespace quarn_zeph_testing
