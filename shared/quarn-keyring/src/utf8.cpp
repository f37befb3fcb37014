#include "foundation/utf8.hpp"
#include "quarn_keyring/secret_memory.hpp"

namespace quarn_keyring {

std::string lossy_utf8(std::string_view bytes) {
  // Room for the worst case (every byte replaced by three), so the text is
  // never moved while it grows: a moved buffer would be released unwiped.
  std::string text;
  text.reserve(bytes.size() * 3);
  foundation::append_lossy_utf8_per_subpart(text, bytes);
  return text;
}

}  // namespace quarn_keyring
