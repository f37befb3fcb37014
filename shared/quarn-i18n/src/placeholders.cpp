#include "quarn_i18n/i18n.hpp"

namespace quarn_i18n {
namespace {

// Unicode White_Space in UTF-8, for trimming placeholder names.
std::size_t whitespace_length(std::string_view text, std::size_t at, bool backwards) {
  static constexpr std::string_view kMultiByte[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                                                    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                                    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                                    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (backwards) {
    if (at == 0) return 0;
    const char c = text[at - 1];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto ws : kMultiByte)
      if (at >= ws.size() && text.substr(at - ws.size(), ws.size()) == ws) return ws.size();
    return 0;
  }
  if (at >= text.size()) return 0;
  const char c = text[at];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto ws : kMultiByte)
    if (text.substr(at, ws.size()) == ws) return ws.size();
  return 0;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (std::size_t n = whitespace_length(text, start, false)) start += n;
  while (end > start) {
    const std::size_t n = whitespace_length(text, end, true);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

}  // namespace

std::string translate_with_args(std::string_view key, const Args& args) {
  const std::string text = translate(key);
  if (text.find("{{") == std::string::npos) return text;
  std::string result;
  std::size_t at = 0;
  for (;;) {
    const auto open = text.find("{{", at);
    if (open == std::string::npos) {
      result.append(text, at);
      break;
    }
    result.append(text, at, open - at);
    const auto close = text.find("}}", open + 2);
    if (close == std::string::npos) {
      result.append(text, open);
      break;
    }
    const std::string_view name = trim(std::string_view(text).substr(open + 2, close - open - 2));
    bool found = false;
    for (const auto& [arg_name, value] : args) {
      if (arg_name == name) {
        result.append(value);
        found = true;
        break;
      }
    }
    if (!found) result.append(text, open, close + 2 - open);
    at = close + 2;
  }
  return result;
}

std::string_view plural_suffix(std::uint64_t n) {
  const std::string_view code = locale_code(current_locale_index());
  if (code == "ru") {
    if (n % 10 == 1 && n % 100 != 11) return "_one";
    if (n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14)) return "_few";
    return "_many";
  }
  if (code == "fr" || code == "pt_br") return n <= 1 ? "_one" : "_other";
  if (code == "ja_jp" || code == "ko_kr" || code == "zh_cn" || code == "zh_tw") return "_other";
  return n == 1 ? "_one" : "_other";
}

std::string translate_plural(std::string_view key, std::uint64_t count, const Args& args) {
  const std::string base(key);
  const std::string composed = base + std::string(plural_suffix(count));
  for (const std::string& attempt : {composed, base + "_other", base + "_one"}) {
    std::string text = translate_with_args(attempt, args);
    if (text != attempt) return text;
  }
  return translate_with_args(composed, args);
}

}  // namespace quarn_i18n
