#pragma once

// The platform object of this process, over the client `choose_client`
// picks. Creating the X11 client can fail (no server at DISPLAY, say): that
// is an application panic with "Failed to initialize X11 client." and its
// cause, which start-up catches to say so in its own words.

#include <memory>

#include "zeph/platform.hpp"

namespace zeph_ce_linux::linux::platform {

std::shared_ptr<zeph::platform::Platform> current_platform(bool headless);

}  // namespace zeph_ce_linux::linux::platform
