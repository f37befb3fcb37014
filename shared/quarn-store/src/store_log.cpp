#include "quarn_base/log.hpp"
#include "quarn_store/redact.hpp"
#include "store_internal.hpp"

namespace quarn_store::detail {

void log_warning(std::string_view message) {
  if (!quarn_base::log::enabled(quarn_base::log::Level::Warn)) return;
  quarn_base::log::warn("quarn_store", redact(message));
}

}  // namespace quarn_store::detail
