// Checkpoint: zeph-x11-smoke's window on a private Xvfb equals the
// renderer's offscreen golden of the all-primitives scene, and the window
// manager's close request ends the program cleanly.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/display/image.hpp"
#include "foundation_testing/display/x11_client.hpp"
#include "foundation_testing/display/xvfb.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace {

namespace display = foundation_testing::display;
using namespace std::chrono_literals;

struct Setting {
  const char* name;
  bool openbox;
  int scale;
};

class SmokeFixture : public display::XvfbTest {
 protected:
  // Room for the window at scale 2 with openbox's frame around it.
  display::XvfbOptions xvfb_options() const override { return {.width = 1600, .height = 1200}; }

  std::vector<std::string> environment(const foundation_testing::TempDir& home, int scale) {
    auto environment = xvfb().environment();
    environment.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    environment.push_back("LP_NUM_THREADS=2");
    environment.push_back("HOME=" + home.path().string());
    environment.push_back("ZEPH_X11_SCALE_FACTOR=" + std::to_string(scale));
    return environment;
  }

  std::uint32_t find_window() {
    auto found = display::xdotool(xvfb(), {"search", "--sync", "--onlyvisible", "--name", "zeph-smoke"}, 20s);
    EXPECT_TRUE(found.exited_with(0)) << found.err;
    return found.exited_with(0) ? static_cast<std::uint32_t>(std::stoul(found.out)) : 0;
  }

  static void close_window(display::X11Client& kit, std::uint32_t window) {
    display::ClientMessage close;
    close.window = window;
    close.type = kit.atom("WM_PROTOCOLS");
    close.data = {kit.atom("WM_DELETE_WINDOW"), 0, 0, 0, 0};
    kit.send_client_message(window, close, 0);
    kit.sync();
  }
};

class SmokeProgram : public SmokeFixture, public ::testing::WithParamInterface<Setting> {};

display::Image opaque(display::Image image) {
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return image;
}

// The scene is drawn in device pixels from the top left: a larger window
// shows the golden there and the golden's background around it.
display::Image extended(const display::Image& golden, int width, int height) {
  display::Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool inside = x < golden.width && y < golden.height;
      const std::size_t from = inside ? (static_cast<std::size_t>(y) * golden.width + x) * 4 : 0;
      std::copy_n(golden.rgba.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  out.rgba.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(y) * width + x) * 4));
    }
  }
  return out;
}

// The golden is the offscreen frame with its alpha; the window shows it
// opaque, so colours are compared with both pictures made opaque. Frames
// follow the refresh timer, and the first one waits for the software
// rasterizer to compile its shaders (slow on a busy machine), so the capture
// is taken again until one matches or the deadline passes. Without a size the
// window must have the golden's.
void expect_window_shows(display::X11Client& kit, std::uint32_t window, const std::string& name,
                         std::optional<std::pair<int, int>> size = std::nullopt, int tolerance = 2) {
  auto golden = display::read_png(std::string(ZEPH_RENDER_GOLDENS) + "/" + name + ".png");
  ASSERT_TRUE(golden);
  *golden = opaque(*golden);
  if (size) *golden = extended(*golden, size->first, size->second);
  display::ImageDifference difference;
  display::Image captured;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    captured = opaque(display::capture_window(kit, window));
    difference = display::compare_images(captured, *golden, tolerance);
    if (difference.same_size && difference.differing_pixels == 0) break;
  }
  EXPECT_TRUE(difference.same_size) << name << ": " << captured.width << "x" << captured.height;
  EXPECT_EQ(difference.differing_pixels, 0u) << name << ", largest channel difference "
                                            << difference.largest_channel_difference;
  if (difference.differing_pixels != 0) display::write_png(captured, name + ".actual.png");
}

std::pair<int, int> window_size(display::X11Client& kit, std::uint32_t window) {
  const auto image = display::capture_window(kit, window);
  return {image.width, image.height};
}

TEST_P(SmokeProgram, DrawsTheAllPrimitivesGoldensAndClosesOnRequest) {
  const int scale = GetParam().scale;
  std::unique_ptr<display::SpawnedProcess> openbox;
  if (GetParam().openbox) openbox = display::start_openbox(xvfb());
  foundation_testing::TempDir home;
  foundation_testing::BackgroundChild smoke({.argv = {ZEPH_X11_SMOKE}, .environment = environment(home, scale)});

  const auto window = find_window();
  ASSERT_NE(window, 0u);
  display::X11Client kit(xvfb().display());
  expect_window_shows(kit, window, "all_primitives_640x480", std::pair{640 * scale, 480 * scale});
  auto resized = display::xdotool(xvfb(), {"windowsize", std::to_string(window), "800", "600"});
  ASSERT_TRUE(resized.exited_with(0)) << resized.err;
  expect_window_shows(kit, window, "all_primitives_800x600");

  if (GetParam().openbox) {
    // An interactive resize (alt and the right button, openbox's default
    // binding): openbox asks for each new size through the sync counter and
    // waits for the program to set it.
    const auto counter = kit.get_property(window, "_NET_WM_SYNC_REQUEST_COUNTER");
    ASSERT_TRUE(counter && counter->items32().size() == 1);
    EXPECT_EQ(kit.query_counter(counter->items32()[0]), 0);
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"mousemove", "--window", std::to_string(window), "700", "500"},
          std::vector<std::string>{"keydown", "alt"}, std::vector<std::string>{"mousedown", "3"},
          std::vector<std::string>{"mousemove_relative", "--sync", "40", "30"},
          std::vector<std::string>{"mousemove_relative", "--sync", "40", "30"},
          std::vector<std::string>{"mouseup", "3"}, std::vector<std::string>{"keyup", "alt"}}) {
      auto done = display::xdotool(xvfb(), step);
      ASSERT_TRUE(done.exited_with(0)) << step[0] << ": " << done.err;
      std::this_thread::sleep_for(50ms);
    }
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (window_size(kit, window).first == 800 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(window_size(kit, window).first, 800);
    EXPECT_GT(kit.query_counter(counter->items32()[0]), 0);
  }

  close_window(kit, window);
  auto ended = smoke.wait(10s);
  EXPECT_TRUE(ended.exited_with(0)) << ended.err;
  EXPECT_NE(ended.out.find("presented frame 1 " + std::to_string(640 * scale) + "x" + std::to_string(480 * scale)),
            std::string::npos)
      << ended.out.substr(0, 400);
  EXPECT_FALSE(kit.viewable(window));
}

INSTANTIATE_TEST_SUITE_P(Servers, SmokeProgram,
                         ::testing::Values(Setting{"Bare", false, 1}, Setting{"Openbox", true, 1},
                                           Setting{"Scaled", false, 2}),
                         [](const ::testing::TestParamInfo<Setting>& setting) { return std::string(setting.param.name); });

// toggle_maximized under openbox: the window ends maximized and the next
// frame is drawn at the new size.
TEST_F(SmokeFixture, ToggleMaximizedUnderOpenboxDrawsTheNextFramesAtTheNewSize) {
  auto openbox = display::start_openbox(xvfb());
  foundation_testing::TempDir home;
  foundation_testing::BackgroundChild smoke(
      {.argv = {ZEPH_X11_SMOKE, "--maximize"}, .environment = environment(home, 1)});
  const auto window = find_window();
  ASSERT_NE(window, 0u);
  display::X11Client kit(xvfb().display());
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (window_size(kit, window).first <= 640 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  const auto size = window_size(kit, window);
  EXPECT_GT(size.first, 640);
  EXPECT_GT(size.second, 480);
  // Blurs are drawn into half-resolution targets of half the window's size
  // rounded up, so at an odd height (no golden has one) their soft edges
  // land a few levels off; placement, colours and channel order still hold.
  expect_window_shows(kit, window, "all_primitives_640x480", size, 8);

  close_window(kit, window);
  auto ended = smoke.wait(10s);
  EXPECT_TRUE(ended.exited_with(0)) << ended.err;
  EXPECT_NE(ended.out.find("\nmaximized\n"), std::string::npos) << ended.out.substr(0, 400);
  EXPECT_NE(ended.out.find(" " + std::to_string(size.first) + "x" + std::to_string(size.second) + "\n"),
            std::string::npos)
      << ended.out.substr(0, 400);
}

}  // namespace
