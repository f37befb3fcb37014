#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace quarn_install_state::text {

inline std::string to_text(std::string_view value) { return std::string(value); }
inline std::string to_text(const std::string& value) { return value; }
inline std::string to_text(const char* value) { return value; }
template <std::integral T>
std::string to_text(T value) {
  return std::to_string(value);
}

// Fills each "{}" of `pattern` with the next argument, in order.
template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  const std::string values[] = {std::string(), to_text(args)...};
  std::string out;
  std::size_t next = 1;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < sizeof...(Args) + 1) {
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace quarn_install_state::text
