// How long `open_window` takes until the window's first frame is presented,
// on a private Xvfb with Mesa's software rasterizer (the first window also
// creates the shared GPU context; later ones reuse it). Built on request:
// cmake --build build/bench --target zeph_linux_x11_window_bench

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "foundation_testing/display/xvfb.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph_ce_linux/linux/x11/client.hpp"
#include "zeph_ce_linux/linux/x11/window.hpp"

int main() {
  foundation_testing::display::XvfbServer server({.extra_arguments = {"-noreset"}});
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  auto client = zeph_ce_linux::linux::x11::X11Client::create({.exact_workers = 2});
  if (!client) {
    std::cerr << client.error().text() << "\n";
    return 1;
  }
  constexpr int kRuns = 20;
  std::vector<double> milliseconds;
  double first = 0;
  for (int i = 0; i < kRuns + 1; ++i) {
    zeph::platform::WindowParams params;
    params.bounds = {{0, 0}, {640, 480}};
    params.title = "bench";
    const auto started = std::chrono::steady_clock::now();
    auto window = client->open_window({zeph::window::WindowId{0, static_cast<std::uint32_t>(i + 1)}, {}}, params);
    if (!window) {
      std::cerr << window.error() << "\n";
      return 1;
    }
    zeph::scene::Scene scene;
    scene.finish();
    (*window)->draw_scene(scene);
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (i == 0) {
      first = took;
    } else {
      milliseconds.push_back(took);
    }
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  std::cout << "open_window to the first presented frame on Xvfb with llvmpipe: first window (context created) "
            << first << " ms; next " << kRuns << " windows: median " << milliseconds[kRuns / 2] << " ms, fastest "
            << milliseconds.front() << " ms, slowest " << milliseconds.back() << " ms\n";
  return 0;
}
