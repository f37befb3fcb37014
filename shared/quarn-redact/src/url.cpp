#include "quarn_redact/url.hpp"

namespace quarn_redact::url {
namespace {

// Length of the Unicode White_Space character at `at` in UTF-8, or 0.
std::size_t whitespace_at(std::string_view text, std::size_t at) {
  static constexpr std::string_view kMultiByte[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  const char c = text[at];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (const auto ws : kMultiByte)
    if (text.substr(at, ws.size()) == ws) return ws.size();
  return 0;
}

}  // namespace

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
    while (end < text.size() && text[end] != '/' && whitespace_at(text, end) == 0) ++end;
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
