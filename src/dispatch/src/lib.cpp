#include "quarn_zeph/dispatch.hpp"
#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::dispatch {

void forwarded_launch_step(const std::vector<std::string>& arguments) {
  logging::log("info", "second-instance: " + std::to_string(arguments.size()) + " args");
}

}  // namespace quarn_zeph::dispatch
