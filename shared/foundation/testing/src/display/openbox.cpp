#include <chrono>
#include <stdexcept>
#include <thread>

#include "foundation_testing/display/x11_client.hpp"
#include "foundation_testing/display/xvfb.hpp"

namespace foundation_testing::display {

std::unique_ptr<SpawnedProcess> start_openbox(const XvfbServer& server, std::chrono::milliseconds deadline) {
  auto openbox = std::make_unique<SpawnedProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                  server.environment());
  X11Client client(server.display());
  const auto until = std::chrono::steady_clock::now() + deadline;
  // A window manager that follows the desktop conventions names its check
  // window on the root once it manages the screen.
  bool announced = false;
  while (!announced && std::chrono::steady_clock::now() < until) {
    if (auto check = client.get_property(client.root(), "_NET_SUPPORTING_WM_CHECK");
        check && check->format == 32 && !check->items32().empty() && check->items32()[0] != 0) {
      announced = true;
      break;
    }
    if (!openbox->running()) throw std::runtime_error("openbox ended before it managed the screen");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The announcement comes before openbox's own start-up ends, and a map
  // request that arrives meanwhile can be lost. A probe window that openbox
  // maps proves it handles requests; the probe asks again until it does.
  if (announced) {
    const std::uint32_t probe = client.create_window(0, 0, 1, 1, 24, false);
    while (std::chrono::steady_clock::now() < until) {
      client.map_window(probe);
      const auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (!client.viewable(probe) && std::chrono::steady_clock::now() < retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (client.viewable(probe)) {
        client.destroy_window(probe);
        client.sync();
        return openbox;
      }
    }
  }
  throw std::runtime_error("openbox did not manage the screen within " + std::to_string(deadline.count()) + " ms");
}

}  // namespace foundation_testing::display
