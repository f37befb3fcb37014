// zeph-x11-smoke: the real X11 client under the Linux platform opens
// "zeph-smoke" at 640 x 480 and draws the renderer's all-primitives scene on
// every frame request, printing one line per presented frame. It ends after
// --frames N frames or when the window manager asks the window to close.
// With --maximize it toggles maximized after its first frame and prints
// "maximized" with the first frame drawn maximized.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "frame_fixture.hpp"
#include "zeph_ce_linux/linux/x11/client.hpp"
#include "zeph_ce_linux/linux/x11/window.hpp"

namespace x11 = zeph_ce_linux::linux::x11;

int main(int argc, char** argv) {
  long frames = -1;
  bool maximize = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--frames" && i + 1 < argc) frames = std::strtol(argv[++i], nullptr, 10);
    if (std::string_view(argv[i]) == "--maximize") maximize = true;
  }
  auto client = x11::X11Client::create();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().text().c_str());
    return 1;
  }
  auto platform = std::make_shared<zeph_ce_linux::linux::platform::LinuxPlatform<x11::X11Client>>(*client);
  std::unique_ptr<x11::X11Window> window;
  long presented = 0;
  bool reported_maximized = false;
  int status = 0;
  platform->run([&] {
    zeph::platform::WindowParams params;
    params.bounds = {{0, 0}, {640, 480}};
    params.title = "zeph-smoke";
    auto opened = platform->client().open_window({zeph::window::WindowId{0, 1}, {}}, params);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      status = 1;
      platform->quit();
      return;
    }
    window.reset(static_cast<x11::X11Window*>(opened->release()));
    x11::X11Window* raw = window.get();
    raw->set_frame_callback([&, raw](bool, bool) {
      auto atlas = std::dynamic_pointer_cast<zeph_gpu_renderer::renderer::atlas::GpuAtlas>(raw->texture_atlas());
      auto handles = raw->gpu_device_and_queue();
      if (!atlas || !handles) return;
      auto device = std::any_cast<std::shared_ptr<zeph::gpu::Device>>(*handles);
      zeph::scene::Scene scene;
      zeph_gpu_renderer::renderer::frame::test::paint_all_primitives(scene, *atlas, *device);
      scene.finish();
      raw->draw_scene(scene);
      const auto size = raw->bounds().size;
      std::printf("presented frame %ld %dx%d\n", ++presented, static_cast<int>(size.width * raw->device_scale()),
                  static_cast<int>(size.height * raw->device_scale()));
      if (maximize && presented == 1) raw->maximize();
      if (maximize && !reported_maximized && raw->is_maximized()) {
        reported_maximized = true;
        std::printf("maximized\n");
      }
      std::fflush(stdout);
      if (frames >= 0 && presented >= frames) platform->quit();
    });
    raw->set_close_callback([&] { platform->quit(); });
  });
  window.reset();
  return status;
}
