#include "quarn_i18n/language.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "quarn_store/json_library.hpp"

#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"

namespace quarn_i18n {
namespace {

bool all_of(std::string_view text, bool (*test)(char)) {
  for (const char c : text)
    if (!test(c)) return false;
  return true;
}

using foundation::ascii_lowercase;
using foundation::is_ascii_alnum;
using foundation::is_ascii_alpha;
using foundation::is_ascii_digit;

}  // namespace

std::optional<std::size_t> locale_index_for_code(std::string_view code) {
  for (std::size_t i = 0; i < kLocaleCount; ++i)
    if (locale_code(i) == code) return i;
  return std::nullopt;
}

bool set_locale_by_code(std::string_view code) {
  const auto index = locale_index_for_code(code);
  if (index) set_current_locale_index(*index);
  return index.has_value();
}

std::optional<std::string> normalize_locale_value(std::string_view value) {
  const auto cut = value.find_first_of(".@");
  const std::string prefix(value.substr(0, cut));
  if (prefix.empty()) return std::nullopt;
  const std::string folded = ascii_lowercase(prefix);
  if (folded == "c" || folded == "posix") return std::nullopt;
  std::string tag = prefix;
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

std::optional<std::string> system_locale_tag() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) continue;
    // Invalid UTF-8 becomes U+FFFD, the way the variable is read as text.
    const std::string value = foundation::lossy_utf8_per_byte(raw);
    if (value.empty()) continue;
    return normalize_locale_value(value);
  }
  return std::nullopt;
}

std::size_t locale_index_for_tag(const std::optional<std::string>& tag) {
  if (!tag || tag->empty()) return kEnglish;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto dash = tag->find('-', start);
    pieces.push_back(tag->substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  const std::string& first = pieces[0];
  const std::size_t n = first.size();
  if (!(n == 2 || n == 3 || (n >= 5 && n <= 8)) || !all_of(first, is_ascii_alpha)) return kEnglish;
  const std::string language = ascii_lowercase(first);
  std::optional<std::string> script, region;
  std::size_t at = 1;
  if (at < pieces.size() && pieces[at].size() == 4 && all_of(pieces[at], is_ascii_alpha)) {
    script = ascii_lowercase(pieces[at]);
    (*script)[0] = foundation::ascii_upper((*script)[0]);
    ++at;
  }
  if (at < pieces.size() && ((pieces[at].size() == 2 && all_of(pieces[at], is_ascii_alpha)) ||
                             (pieces[at].size() == 3 && all_of(pieces[at], is_ascii_digit)))) {
    region = ascii_lowercase(pieces[at]);
    ++at;
  }
  for (; at < pieces.size(); ++at)
    if (pieces[at].empty() || pieces[at].size() > 8 || !all_of(pieces[at], is_ascii_alnum)) return kEnglish;

  if (region) {
    const auto code = locale_index_for_code(language + "_" + *region);
    if (code) {
      const std::string_view c = locale_code(*code);
      if (c == "ja_jp" || c == "ko_kr" || c == "pt_br" || c == "zh_cn" || c == "zh_tw") return *code;
    }
  }
  for (const char* simple : {"de", "en", "es", "fr", "ru"})
    if (language == simple) return *locale_index_for_code(simple);
  if (language == "zh") {
    if (script) return *locale_index_for_code(*script == "Hant" ? "zh_tw" : "zh_cn");
    if (region && (*region == "tw" || *region == "hk" || *region == "mo")) return *locale_index_for_code("zh_tw");
    return *locale_index_for_code("zh_cn");
  }
  if (language == "ja") return *locale_index_for_code("ja_jp");
  if (language == "ko") return *locale_index_for_code("ko_kr");
  if (language == "pt") return *locale_index_for_code("pt_br");
  return kEnglish;
}

std::optional<std::size_t> language_from_config(const std::optional<quarn_store::Json>& document) {
  if (!document || !document->is_object()) return std::nullopt;
  const auto member = document->find("language");
  if (member == document->end() || !member->is_string()) return std::nullopt;
  return locale_index_for_code(member->get<std::string>());
}

std::size_t initial_locale_index(const std::filesystem::path& config_dir) {
  const std::size_t fallback = locale_index_for_tag(system_locale_tag());
  const auto chosen = language_from_config(quarn_store::read_document_value(config_dir, "languageConfig"));
  return chosen && *chosen < kLocaleCount ? *chosen : fallback;
}

std::expected<void, std::string> write_language_config(const std::filesystem::path& config_dir, std::string_view code) {
  // Other members of the document are other programs' business: the
  // language is changed in place (or appended), the rest stays.
  auto written = quarn_store::update_document(
      config_dir, "languageConfig", [&](std::optional<quarn_store::Json> current) -> quarn_store::ChangeResult {
        return quarn_store::set_top_level_field(std::move(current), "language", std::string(code));
      });
  if (!written) return std::unexpected(written.error().message);
  return {};
}

void save_language_choice(std::size_t index) {
  if (index >= kLocaleCount) return;
  const auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return;
  (void)write_language_config(*config_dir, locale_code(index));
}

}  // namespace quarn_i18n
