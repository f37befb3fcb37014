#include "unicode_lower.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quarn_zeph::ui {

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

}  // namespace quarn_zeph::ui
