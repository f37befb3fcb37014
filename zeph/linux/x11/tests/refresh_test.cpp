// Refresh timers: the interval of a display mode as a table, the deadline
// rule that drops missed periods, and the timer's life on Xvfb as windows
// are mapped, covered, uncovered and unmapped.

#include <xcb/xcb.h>

#include "x11_fixture.hpp"

namespace zeph_ce_linux::linux::x11 {
namespace {

using namespace testing;

TEST(RefreshInterval, FromTheModesClockAndTotals) {
  capture_logs();
  struct Case {
    std::uint32_t dot_clock, htotal, vtotal;
    std::chrono::nanoseconds interval;
    const char* line;  // the info line, when one is written
  } cases[] = {
      {148'500'000, 2200, 1125, 16'666us, "Refreshing every 16ms"},  // 60000 mHz
      {297'000'000, 2200, 1125, 8'333us, "Refreshing every 8ms"},    // 120 Hz
      {0, 2200, 1125, 16ms, nullptr},
      {148'500'000, 0, 1125, 16ms, nullptr},
      {148'500'000, 2200, 0, 16ms, nullptr},
      {1, 65535, 65535, 16ms, nullptr},                 // rounds to 0 mHz
      {4'000'000'000u, 1, 1, 0ns, nullptr},             // beyond 10^9 mHz
      {1'000'000, 1, 1, 1us, "Refreshing every 0ms"},   // exactly 10^9 mHz
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dot_clock) + " " + std::to_string(c.htotal) + "x" + std::to_string(c.vtotal));
    clear_logs();
    EXPECT_EQ(refresh_interval(c.dot_clock, c.htotal, c.vtotal), c.interval);
    if (c.line) EXPECT_TRUE(logged(std::string("info|zeph_ce_linux::linux::x11::client|") + c.line));
    else EXPECT_TRUE(logs().empty());
  }
  EXPECT_EQ(kDefaultRefreshInterval, 16'666'000ns);
}

TEST(RefreshInterval, TheFirstCrtcWithAKnownModeDecidesElseSixtyHertz) {
  capture_logs();
  const ModeTiming modes[] = {{.id = 7, .dot_clock = 148'500'000, .htotal = 2200, .vtotal = 1125},
                              {.id = 9, .dot_clock = 297'000'000, .htotal = 2200, .vtotal = 1125}};
  const std::string no_mode =
      "error|zeph_ce_linux::linux::x11::client|Failed to get screen mode info from xrandr, defaulting to 60hz refresh "
      "rate.";
  struct Case {
    std::vector<std::optional<std::uint32_t>> crtc_modes;
    std::chrono::nanoseconds interval;
    bool defaulted;
  } cases[] = {
      {{9, 7}, 8'333us, false},
      {{std::nullopt, 0, 7}, 16'666us, false},  // a failed query and a CRTC without a mode are passed over
      {{3}, 16'666'000ns, true},
      {{}, 16'666'000ns, true},
  };
  for (const auto& c : cases) {
    clear_logs();
    EXPECT_EQ(refresh_interval_of(c.crtc_modes, modes), c.interval);
    EXPECT_EQ(logged(no_mode), c.defaulted);
  }
}

TEST(RefreshDeadline, MissedPeriodsAreSkippedNeverFiredInABurst) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start{};
  struct Case {
    std::chrono::nanoseconds now_after_start;
    std::chrono::nanoseconds next_after_start;
  } cases[] = {
      {0ms, 16ms},     // on time
      {15ms, 16ms},    // early
      {16ms, 32ms},    // exactly one period late
      {100ms, 112ms},  // a blocked thread: the next period after now
      {112ms, 128ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_refresh_deadline(start, 16ms, start + c.now_after_start), start + c.next_after_start)
        << c.now_after_start.count();
  }
  EXPECT_EQ(next_refresh_deadline(start, 0ns, start + 5ms), start + 5ms) << "a zero interval cannot loop for ever";
}

class X11RefreshTimers : public X11Test {};

std::string state_of(X11Client& client, std::uint32_t window) {
  std::string name;
  client.with_state([&](X11ClientState& state) {
    const auto& refresh = state.windows.at(window).refresh;
    name = std::holds_alternative<RefreshNeverStarted>(refresh) ? "never"
           : std::holds_alternative<RefreshPaused>(refresh)     ? "paused"
                                                                : "running";
  });
  return name;
}

TEST_F(X11RefreshTimers, StartAtMapPauseWhenCoveredOrUnmappedAndResume) {
  auto client = create_client();
  auto link = std::make_shared<RecordingWindow>();
  const auto window = create_registered_window(client, link, 1, 10, 10, 100, 100);
  display::X11Client other(xvfb().display());
  LoopDriver driver(client);
  driver.turn();
  EXPECT_EQ(state_of(client, window), "never");

  xcb_map_window(client.connection(), window);
  xcb_flush(client.connection());
  ASSERT_TRUE(driver.turn_until([&] { return state_of(client, window) == "running"; }));
  ASSERT_TRUE(driver.turn_until([&] { return link->frames.size() >= 3; })) << "the timer ticks";
  client.with_state([&](X11ClientState& state) {
    const auto interval = std::get<RefreshRunning>(state.windows.at(window).refresh).interval;
    std::cout << "Xvfb refresh interval: " << interval.count() << " ns\n";
    EXPECT_GT(interval, 0ns);
  });

  // Covered whole by another program's window: paused, and no more frames.
  const auto cover = other.create_window(0, 0, 300, 300);
  ASSERT_TRUE(driver.turn_until([&] { return state_of(client, window) == "paused"; }));
  const auto frames_when_covered = link->frames.size();
  for (int i = 0; i < 5; ++i) driver.turn(20ms);
  EXPECT_EQ(link->frames.size(), frames_when_covered);

  other.destroy_window(cover);
  other.sync();
  ASSERT_TRUE(driver.turn_until([&] { return state_of(client, window) == "running"; }));
  ASSERT_TRUE(driver.turn_until([&] { return link->frames.size() > frames_when_covered; }));

  xcb_unmap_window(client.connection(), window);
  xcb_flush(client.connection());
  ASSERT_TRUE(driver.turn_until([&] { return state_of(client, window) == "paused"; }));
  xcb_map_window(client.connection(), window);
  xcb_flush(client.connection());
  ASSERT_TRUE(driver.turn_until([&] { return state_of(client, window) == "running"; }));

  // A window that goes takes its timer with it.
  client.remove_window(window);
  const auto frames_at_removal = link->frames.size();
  for (int i = 0; i < 3; ++i) driver.turn(20ms);
  EXPECT_EQ(link->frames.size(), frames_at_removal);
}

TEST_F(X11RefreshTimers, AMainThreadBlockedForAWhileGetsOneTickAfterwardsNotABurst) {
  auto client = create_client();
  auto link = std::make_shared<RecordingWindow>();
  const auto window = create_registered_window(client, link, 1, 10, 10, 100, 100, true);
  LoopDriver driver(client);
  ASSERT_TRUE(driver.turn_until([&] { return link->frames.size() >= 2; }));
  std::chrono::nanoseconds interval{};
  client.with_state([&](X11ClientState& state) {
    interval = std::get<RefreshRunning>(state.windows.at(window).refresh).interval;
  });
  ASSERT_GT(interval, 1ms);

  std::this_thread::sleep_for(100ms);  // the main thread is busy
  const auto before = link->frames.size();
  // Turn the loop for a few intervals. Some six periods were missed: they
  // must come as one late tick, not as a burst of ticks at once.
  ASSERT_TRUE(driver.turn_until([&] { return link->frames.size() >= before + 3; }));
  // The late tick keeps the timer's phase, so the next period may follow it
  // closely; a burst would bring the six missed ones within the first
  // interval.
  const auto first_late = link->frames[before].first;
  std::size_t within_an_interval = 0;
  for (std::size_t i = before; i < link->frames.size(); ++i) {
    within_an_interval += link->frames[i].first - first_late < interval;
  }
  EXPECT_LE(within_an_interval, 2u);
}

}  // namespace
}  // namespace zeph_ce_linux::linux::x11
