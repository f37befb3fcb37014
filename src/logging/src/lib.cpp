#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::logging {

void log(std::string_view level, std::string_view message, std::source_location where) {
  if (logging_disabled()) return;
  (void)append_log_record(level, log_target_from_source_path(source_root_relative(where.file_name())), message);
}

}  // namespace quarn_zeph::logging
