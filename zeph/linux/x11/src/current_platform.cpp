#include "zeph_ce_linux/linux/current_platform.hpp"

#include "foundation/panic.hpp"
#include "zeph_ce_linux/linux/headless/client.hpp"
#include "zeph_ce_linux/linux/x11/client.hpp"

namespace zeph_ce_linux::linux::platform {

std::shared_ptr<zeph::platform::Platform> current_platform(bool headless) {
  switch (choose_client(headless)) {
    case ClientKind::Wayland:
      foundation::fatal("Failed to initialize Wayland client: the Wayland client is not built yet");
    case ClientKind::X11: {
      auto client = x11::X11Client::create();
      if (!client) foundation::panic(client.error().context("Failed to initialize X11 client.").text());
      return std::make_shared<LinuxPlatform<x11::X11Client>>(std::move(*client));
    }
    case ClientKind::Headless:
      break;
  }
  return std::make_shared<LinuxPlatform<headless::HeadlessClient>>(headless::HeadlessClient::create());
}

}  // namespace zeph_ce_linux::linux::platform
