#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarn_proc/appimage_env.hpp"
#include "foundation/panic.hpp"
#include "quarn_zeph/environment.hpp"

namespace quarn_zeph::main {

void fix_xdg_data_dirs() {
  const quarn_proc::appimage_env::AppImageScrub& scrub = quarn_proc::appimage_env::scrub();
  for (const std::string& name : scrub.removed_variables) {
    if (::unsetenv(name.c_str()) != 0) {
      foundation::fatal("cannot remove " + name + " from the environment: " + std::strerror(errno));
    }
  }
  if (scrub.filtered_data_dirs && ::setenv("XDG_DATA_DIRS", scrub.filtered_data_dirs->c_str(), 1) != 0) {
    foundation::fatal("cannot set XDG_DATA_DIRS in the environment: " + std::string(std::strerror(errno)));
  }
}

}  // namespace quarn_zeph::main
