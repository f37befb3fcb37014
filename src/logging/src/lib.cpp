#include "quarn_zeph/logging.hpp"

#include "foundation/log.hpp"

namespace quarn_zeph::logging {

void log(std::string_view level, std::string_view message, std::source_location where) {
  if (logging_disabled()) return;
  (void)append_log_record(level, foundation::log::module_target(foundation::log::Target::of_source(where).name()),
                          message);
}

}  // namespace quarn_zeph::logging
