#include "foundation/log.hpp"
#include "quarn_store/redact.hpp"
#include "store_internal.hpp"

namespace quarn_store::detail {

void log_warning(std::string_view message) {
  if (!foundation::log::enabled(foundation::log::Level::Warn)) return;
  foundation::log::warn("quarn_store", redact(message));
}

}  // namespace quarn_store::detail
