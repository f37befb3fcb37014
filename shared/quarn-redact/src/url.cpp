#include "quarn_redact/url.hpp"

#include "foundation/unicode_space.hpp"

namespace quarn_redact::url {

std::string redact_userinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    const auto marker = text.find("://", search);
    if (marker == std::string_view::npos) break;
    const std::size_t start = marker + 3;
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && foundation::leading_unicode_space(text.substr(end)) == 0) ++end;
    const auto at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) {
      search = start;
      continue;
    }
    out.append(text.substr(copied, start - copied));
    out.append("[redacted]");
    copied = start + at;  // the "@" stays
    search = copied + 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace quarn_redact::url
