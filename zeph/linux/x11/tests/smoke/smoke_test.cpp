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
};

class SmokeProgram : public display::XvfbTest, public ::testing::WithParamInterface<Setting> {};

display::Image opaque(display::Image image) {
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return image;
}

// The golden is the offscreen frame with its alpha; the window shows it
// opaque, so colours are compared with both pictures made opaque. Frames
// follow the refresh timer, so the capture is taken again until one matches.
void expect_window_shows(display::X11Client& kit, std::uint32_t window, const std::string& name) {
  auto golden = display::read_png(std::string(ZEPH_RENDER_GOLDENS) + "/" + name + ".png");
  ASSERT_TRUE(golden);
  *golden = opaque(*golden);
  display::ImageDifference difference;
  display::Image captured;
  for (int attempt = 0; attempt < 30; ++attempt) {
    std::this_thread::sleep_for(100ms);
    captured = opaque(display::capture_window(kit, window));
    difference = display::compare_images(captured, *golden, 2);
    if (difference.same_size && difference.differing_pixels == 0) break;
  }
  EXPECT_TRUE(difference.same_size) << name << ": " << captured.width << "x" << captured.height;
  EXPECT_EQ(difference.differing_pixels, 0u) << name << ", largest channel difference "
                                            << difference.largest_channel_difference;
  if (difference.differing_pixels != 0) display::write_png(captured, name + ".actual.png");
}

TEST_P(SmokeProgram, DrawsTheAllPrimitivesGoldensAndClosesOnRequest) {
  std::unique_ptr<display::SpawnedProcess> openbox;
  if (GetParam().openbox) openbox = display::start_openbox(xvfb());
  foundation_testing::TempDir home;
  auto environment = xvfb().environment();
  environment.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  environment.push_back("LP_NUM_THREADS=2");
  environment.push_back("HOME=" + home.path().string());
  foundation_testing::BackgroundChild smoke({.argv = {ZEPH_X11_SMOKE}, .environment = environment});

  auto found = display::xdotool(xvfb(), {"search", "--sync", "--onlyvisible", "--name", "zeph-smoke"}, 20s);
  ASSERT_TRUE(found.exited_with(0)) << found.err;
  const auto window = static_cast<std::uint32_t>(std::stoul(found.out));
  display::X11Client kit(xvfb().display());
  expect_window_shows(kit, window, "all_primitives_640x480");
  auto resized = display::xdotool(xvfb(), {"windowsize", std::to_string(window), "800", "600"});
  ASSERT_TRUE(resized.exited_with(0)) << resized.err;
  expect_window_shows(kit, window, "all_primitives_800x600");

  display::ClientMessage close;
  close.window = window;
  close.type = kit.atom("WM_PROTOCOLS");
  close.data = {kit.atom("WM_DELETE_WINDOW"), 0, 0, 0, 0};
  kit.send_client_message(window, close, 0);
  kit.sync();
  auto ended = smoke.wait(10s);
  EXPECT_TRUE(ended.exited_with(0)) << ended.err;
  EXPECT_NE(ended.out.find("presented frame 1 640x480"), std::string::npos) << ended.out;
  EXPECT_FALSE(kit.viewable(window));
}

INSTANTIATE_TEST_SUITE_P(Servers, SmokeProgram,
                         ::testing::Values(Setting{"Bare", false}, Setting{"Openbox", true}),
                         [](const ::testing::TestParamInfo<Setting>& setting) { return std::string(setting.param.name); });

}  // namespace
