#include "quarn_proc/log.hpp"
#include "quarn_store/redact.hpp"
#include "store_internal.hpp"

namespace quarn_store::detail {

void log_warning(std::string_view message) {
  if (!quarn_proc::log::enabled(quarn_proc::log::Level::Warn)) return;
  quarn_proc::log::warn("quarn_store", redact(message));
}

}  // namespace quarn_store::detail
