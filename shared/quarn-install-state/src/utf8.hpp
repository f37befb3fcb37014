#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quarn_proc/text_forms.hpp"

namespace quarn_install_state::utf8 {

// The length of a valid UTF-8 sequence at the start of `text`, or 0 with
// `*invalid_length` set to the length of the maximal invalid subpart.
inline std::size_t valid_sequence(std::string_view text, std::size_t* invalid_length) {
  return quarn_proc::utf8_valid_sequence(text, invalid_length);
}

// Decodes bytes as UTF-8, each maximal invalid subpart becoming U+FFFD.
inline std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  quarn_proc::append_lossy_utf8(out, bytes);
  return out;
}

inline bool is_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t bad = 0;
    const std::size_t good = valid_sequence(bytes, &bad);
    if (good == 0) return false;
    bytes.remove_prefix(good);
  }
  return true;
}

// The longest prefix of valid UTF-8 text of at most `limit` bytes that ends
// on a character boundary.
inline std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace quarn_install_state::utf8
