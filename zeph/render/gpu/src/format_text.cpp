#include "zeph/gpu/format_text.hpp"

#include <charconv>
#include <cstdio>

namespace zeph::gpu {

void FormatArg::append(std::string& out, std::string_view spec) const {
  bool hex = !spec.empty() && spec.back() == 'x';
  std::size_t width = 0;
  for (char c : spec)
    if (c >= '0' && c <= '9') width = width * 10 + std::size_t(c - '0');
  char buffer[64];
  std::to_chars_result end{};
  switch (kind_) {
    case Kind::Text: out += text_; return;
    case Kind::Signed:
      end = hex ? std::to_chars(buffer, buffer + sizeof buffer, signed_, 16) : std::to_chars(buffer, buffer + sizeof buffer, signed_);
      break;
    case Kind::Unsigned:
      end = hex ? std::to_chars(buffer, buffer + sizeof buffer, unsigned_, 16)
                : std::to_chars(buffer, buffer + sizeof buffer, unsigned_);
      break;
    case Kind::Real: end = std::to_chars(buffer, buffer + sizeof buffer, real_); break;
  }
  std::string_view digits(buffer, std::size_t(end.ptr - buffer));
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string format_text(std::string_view pattern, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out += c;
      ++i;
    } else if (c == '{') {
      auto close = pattern.find('}', i);
      auto inside = pattern.substr(i + 1, close - i - 1);
      auto spec = inside.starts_with(':') ? inside.substr(1) : std::string_view();
      if (next != args.end()) (next++)->append(out, spec);
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zeph::gpu
