#include "quarn_zeph/logging.hpp"

#include "quarn_base/log.hpp"

namespace quarn_zeph::logging {

void log(std::string_view level, std::string_view message, std::source_location where) {
  if (logging_disabled()) return;
  (void)append_log_record(level, quarn_base::log::module_target(quarn_base::log::Target::of_source(where).name()),
                          message);
}

}  // namespace quarn_zeph::logging
