#include "log_lines.hpp"

#include "quarn_proc/log.hpp"

namespace quarn_projects::detail {

bool logging_on() { return quarn_proc::log::enabled(quarn_proc::log::Level::Warn); }

void write_log(std::string_view target, std::string_view message) {
  quarn_proc::log::warn(target, message);
}

}  // namespace quarn_projects::detail
