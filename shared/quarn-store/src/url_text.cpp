#include "quarn_store/encoding.hpp"

#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"

namespace quarn_store {

bool is_dot_segment(std::string_view segment) {
  const std::string lower = foundation::ascii_lowercase(segment);
  std::string decoded;
  for (std::size_t i = 0; i < lower.size();) {
    if (lower.compare(i, 3, "%2e") == 0) {
      decoded.push_back('.');
      i += 3;
    } else {
      decoded.push_back(lower[i++]);
    }
  }
  return decoded == "." || decoded == "..";
}

std::string encode_uri_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            std::string_view("!'()*-._~").find(c) != std::string_view::npos;
    if (unreserved && byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back('%');
      foundation::append_hex_upper(out, byte);
    }
  }
  return out;
}

}  // namespace quarn_store
