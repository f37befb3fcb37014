// ASCII-only case folding and white space for protocol text: header names,
// schemes, host names and proxy answers compare without regard to ASCII case,
// and nothing here may depend on the user's locale. Unicode white space in
// texts users type is quarn_store's (quarn_store/utf8.hpp).
#pragma once

#include <string>
#include <string_view>

namespace quarn_net::detail {

inline char ascii_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_fold(c);
  return out;
}

inline bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_fold(a[i]) != ascii_fold(b[i])) return false;
  return true;
}

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace quarn_net::detail
