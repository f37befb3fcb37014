#include "quarn_base/provider_slot.hpp"

#include <string>

#include "quarn_base/panic.hpp"

namespace quarn_base {

void missing_provider(std::string_view slot) {
  fatal(std::string(slot) + " must be installed at startup");
}

}  // namespace quarn_base
