#include "log_lines.hpp"

#include "quarn_base/log.hpp"

namespace quarn_projects::detail {

bool logging_on() { return quarn_base::log::enabled(quarn_base::log::Level::Warn); }

void write_log(std::string_view target, std::string_view message) {
  quarn_base::log::warn(target, message);
}

}  // namespace quarn_projects::detail
