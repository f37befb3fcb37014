#include "foundation/utf8.hpp"
#include "quarn_zeph/message_box.hpp"

namespace quarn_zeph::main {
namespace {

bool hides_or_reorders(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

}  // namespace

std::string clean_dialog_text(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char32_t c : foundation::code_points_per_subpart(text))
    foundation::append_utf8(cleaned, hides_or_reorders(c) ? char32_t{0xFFFD} : c);
  return cleaned;
}

}  // namespace quarn_zeph::main
