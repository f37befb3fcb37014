#include "zeph/log.hpp"

#include <string>

#include "foundation/log.hpp"

namespace zeph {

void log_error_with_location(std::string_view error, std::source_location location) {
  std::string file = location.file_name();
  // Keep the component folder and the file name: enough to find the caller.
  if (auto slash = file.rfind('/'); slash != std::string::npos) {
    if (auto previous = file.rfind('/', slash - 1); previous != std::string::npos) file = file.substr(previous + 1);
  }
  foundation::log::error("zeph", file + ":" + std::to_string(location.line()) + ": " + std::string(error));
}

}  // namespace zeph
