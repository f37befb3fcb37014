#include "quarn_keyring/secret_memory.hpp"
#include "quarn_proc/text_forms.hpp"

namespace quarn_keyring {

std::string lossy_utf8(std::string_view bytes) {
  // Room for the worst case (every byte replaced by three), so the text is
  // never moved while it grows: a moved buffer would be released unwiped.
  std::string text;
  text.reserve(bytes.size() * 3);
  quarn_proc::append_lossy_utf8(text, bytes);
  return text;
}

}  // namespace quarn_keyring
