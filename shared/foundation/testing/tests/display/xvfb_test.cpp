#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "foundation_testing/display/x11_client.hpp"
#include "foundation_testing/display/xvfb.hpp"

namespace foundation_testing::display {
namespace {

// True once `pid` has ended (gone, or a zombie nobody reaped yet).
bool process_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool wait_until_ended(int pid, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Many servers at once (CTest runs these cases in parallel): each finds a
// display of its own and draws its own colour.
class ParallelXvfb : public XvfbTest, public ::testing::WithParamInterface<int> {};

TEST_P(ParallelXvfb, OwnsItsDisplayAndDrawsItsOwnColour) {
  X11Client client(xvfb().display());
  const std::uint32_t window = client.create_window(10, 10, 16, 8);
  Image pattern(16, 8);
  const auto shade = static_cast<std::uint8_t>(GetParam() * 12);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      std::uint8_t* p = pattern.pixel(x, y);
      p[0] = shade;
      p[1] = static_cast<std::uint8_t>(x * 16);
      p[2] = static_cast<std::uint8_t>(y * 32);
      p[3] = 255;
    }
  }
  client.put_image(window, pattern);
  const Image captured = capture_window(client, window);
  EXPECT_EQ(captured.rgba, pattern.rgba);
  // The display is the server's own: its root carries a property only we set.
  const std::string tag = "case " + std::to_string(GetParam());
  client.set_property(client.root(), "QUARN_TEST_TAG", "STRING", 8, tag.data(), static_cast<std::uint32_t>(tag.size()));
  X11Client second(xvfb().display());
  EXPECT_EQ(second.get_property(second.root(), "QUARN_TEST_TAG")->text(), tag);
}

INSTANTIATE_TEST_SUITE_P(Twenty, ParallelXvfb, ::testing::Range(0, 20));

TEST(XvfbServer, StopsWithItsObjectAndPassesExtraArguments) {
  int pid = 0;
  {
    const auto started = std::chrono::steady_clock::now();
    XvfbServer server(XvfbOptions{320, 200, 24, {"-extension", "MIT-SCREEN-SAVER"}, std::chrono::seconds(20)});
    std::printf("Xvfb start-up: %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      std::chrono::steady_clock::now() - started)
                                                                      .count()));
    pid = server.pid();
    ASSERT_EQ(server.display().front(), ':');
    const ChildResult info = run_child(ChildOptions{{"xdpyinfo"}, server.environment(), "", "", std::chrono::seconds(10)});
    ASSERT_TRUE(info.exited_with(0)) << info.err;
    EXPECT_NE(info.out.find("dimensions:    320x200 pixels"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("MIT-SCREEN-SAVER"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("XTEST"), std::string::npos) << info.out;
  }
  EXPECT_TRUE(wait_until_ended(pid, std::chrono::seconds(2)));
}

TEST(XvfbServerDeathTest, AServerDiesWithATestThatAborts) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_DEATH(
      {
        XvfbServer server;
        const int pid = server.pid();
        if (write(fds[1], &pid, sizeof pid) != sizeof pid) std::_Exit(3);
        std::abort();
      },
      "");
  close(fds[1]);
  int pid = 0;
  ASSERT_EQ(read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  close(fds[0]);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(wait_until_ended(pid, std::chrono::seconds(2))) << "Xvfb " << pid << " outlived its test";
}

TEST(Openbox, ManagesTheScreenOnceStarted) {
  XvfbServer server;
  const auto started = std::chrono::steady_clock::now();
  auto openbox = start_openbox(server);
  std::printf("openbox start-up: %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                       std::chrono::steady_clock::now() - started)
                                                                       .count()));
  X11Client client(server.display());
  // A window mapped under openbox gets a frame: its parent is no longer the root.
  const std::uint32_t window = client.create_window(0, 0, 50, 50);
  const ChildResult tree = run_child(ChildOptions{{"xwininfo", "-children", "-id", std::to_string(window)},
                                                  server.environment(), "", "", std::chrono::seconds(10)});
  ASSERT_TRUE(tree.exited_with(0)) << tree.err;
  EXPECT_EQ(tree.out.find("Parent window id: " + std::to_string(client.root())), std::string::npos) << tree.out;
  EXPECT_THROW(FakeWindowManager second(server.display()), std::runtime_error);
}

TEST_F(XvfbTest, ToolWrappersReachTheServerWithADeadline) {
  X11Client client(xvfb().display());
  const std::uint32_t window = client.create_window(0, 0, 20, 20);
  const std::string name = "kit window";
  client.set_property(window, "WM_NAME", "STRING", 8, name.data(), static_cast<std::uint32_t>(name.size()));

  const ChildResult named = xdotool(xvfb(), {"getwindowname", std::to_string(window)});
  ASSERT_TRUE(named.exited_with(0)) << named.err;
  EXPECT_EQ(named.out, name + "\n");

  const ChildResult property = xprop(xvfb(), {"-id", std::to_string(window), "WM_NAME"});
  ASSERT_TRUE(property.exited_with(0)) << property.err;
  EXPECT_EQ(property.out, "WM_NAME(STRING) = \"kit window\"\n");

  ASSERT_TRUE(setxkbmap(xvfb(), {"-layout", "de"}).exited_with(0));
  const ChildResult query = setxkbmap(xvfb(), {"-query"});
  EXPECT_NE(query.out.find("layout:     de"), std::string::npos) << query.out;

  const ChildResult slow = xdotool(xvfb(), {"sleep", "5"}, std::chrono::milliseconds(200));
  EXPECT_TRUE(slow.timed_out);
}

}  // namespace
}  // namespace foundation_testing::display
