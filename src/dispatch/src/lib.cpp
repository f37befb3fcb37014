#include "quarn_zeph/dispatch.hpp"
#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::dispatch {

// Every record of the module carries the module's target, "dispatch".
void log_dispatch(std::string_view level, std::string_view message) { logging::log(level, message); }

void forwarded_launch_step(const std::vector<std::string>& arguments) {
  log_dispatch("info", "second-instance: " + std::to_string(arguments.size()) + " args");
}

}  // namespace quarn_zeph::dispatch
