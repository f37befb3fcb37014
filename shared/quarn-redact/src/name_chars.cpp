#include "name_chars.hpp"

#include <locale.h>
#include <clocale>
#include <cwctype>

namespace quarn_redact::detail {
namespace {

// A locale of its own, so that the classification never depends on (or
// changes) the process-wide locale.
locale_t unicode_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

bool is_name_like(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  }
  if (c == 0xFFFD) return false;
  const locale_t locale = unicode_ctype();
  if (locale == static_cast<locale_t>(nullptr)) return false;  // leans towards replacing
  return iswalnum_l(static_cast<wint_t>(c), locale) != 0;
}

}  // namespace quarn_redact::detail
