#include "foundation/provider_slot.hpp"

#include <string>

#include "foundation/panic.hpp"

namespace foundation {

void missing_provider(std::string_view slot) {
  fatal(std::string(slot) + " must be installed at startup");
}

}  // namespace foundation
