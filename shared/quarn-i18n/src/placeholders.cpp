#include "quarn_i18n/i18n.hpp"

#include "foundation/unicode_space.hpp"

namespace quarn_i18n {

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
    const std::string_view name =
        foundation::trim_unicode_space(std::string_view(text).substr(open + 2, close - open - 2));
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
