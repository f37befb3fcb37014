#include "log_lines.hpp"

#include "foundation/log.hpp"

namespace quarn_projects::detail {

bool logging_on() { return foundation::log::enabled(foundation::log::Level::Warn); }

void write_log(std::string_view target, std::string_view message) {
  foundation::log::warn(target, message);
}

}  // namespace quarn_projects::detail
