#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

#include "quarn_zeph/ui/add_repository.hpp"

namespace quarn_zeph::ui::add_repository {

bool is_permission_error(std::string_view message) {
  // Full Unicode lower-casing, so that any case of a service's wording matches.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<int32_t>(message.size())));
  text.toLower(icu::Locale::getRoot());
  std::string lowered;
  text.toUTF8String(lowered);
  for (const std::string_view marker : {"forbidden", "insufficient permissions", "permission denied", "resource not accessible",
                                        "not authorized", "access denied", "403"})
    if (lowered.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace quarn_zeph::ui::add_repository
