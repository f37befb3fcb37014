// The module's records are written from this file, so that they carry the
// module's log target.
#include "lib.hpp"

#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::settings_store::detail {

void log_warn(std::string_view message) { quarn_zeph::logging::log("warn", message); }

}  // namespace quarn_zeph::settings_store::detail
