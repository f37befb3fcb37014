#include "quarn_template_attestation/reserved_names.hpp"

#include <string>

#include "foundation/ascii.hpp"

namespace quarn_template_attestation {

bool is_windows_reserved_name(std::string_view name) {
  const std::string stem = foundation::ascii_uppercase(name.substr(0, name.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace quarn_template_attestation
