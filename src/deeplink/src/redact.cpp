#include <vector>

#include "foundation/utf8.hpp"
#include "quarn_redact/url.hpp"
#include "quarn_releases/manifest_url.hpp"
#include "quarn_releases/urls.hpp"
#include "quarn_zeph/deeplink.hpp"

namespace quarn_zeph::deeplink {
namespace {

constexpr int kDecodePasses = 5;

struct Variants {
  std::vector<std::string> texts;  // the text, then each decoding that changed it
  bool still_encoded = false;      // a sixth pass would still change it
};

Variants decoded_variants(std::string_view text) {
  Variants variants;
  variants.texts.emplace_back(text);
  for (int pass = 0; pass < kDecodePasses; ++pass) {
    std::string next = form_decode(variants.texts.back());
    if (next == variants.texts.back()) return variants;
    variants.texts.push_back(std::move(next));
  }
  variants.still_encoded = form_decode(variants.texts.back()) != variants.texts.back();
  return variants;
}

bool holds_credentials(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at + 1 >= text.size()) return false;
  const std::string_view before = text.substr(0, at);
  return before.find('/') == std::string_view::npos && before.find(':') != std::string_view::npos;
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return foundation::lossy_utf8_per_subpart(quarn_releases::percent_decode_lenient(spaced));
}

bool looks_sensitive(std::string_view text) {
  const Variants variants = decoded_variants(text);
  if (variants.still_encoded) return true;
  for (const std::string& variant : variants.texts) {
    if (holds_credentials(variant)) return true;
  }
  return false;
}

bool is_sensitive_key(std::string_view name) {
  const Variants variants = decoded_variants(name);
  if (variants.still_encoded) return true;
  for (const std::string& variant : variants.texts) {
    if (holds_credentials(variant + "=x")) return true;
  }
  return false;
}

bool is_sensitive_pair(std::string_view pair) {
  const Variants variants = decoded_variants(pair);
  if (variants.still_encoded) return true;
  for (const std::string& variant : variants.texts) {
    if (quarn_redact::url::redact_userinfo(variant) != variant) return true;
  }
  return false;
}

std::string redact_query_pair(std::string_view pair) {
  namespace manifest_url = quarn_releases::manifest_url;
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return looks_sensitive(pair) ? "[redacted]" : std::string(pair);
  const std::string_view name = pair.substr(0, equals);
  const std::string_view value = pair.substr(equals + 1);
  if (looks_sensitive(name)) return "[redacted]";
  const std::string decoded_name = form_decode(name);
  if (decoded_name == "session_state" || decoded_name == "code") return std::string(name) + "=REDACTED_FOR_SECURITY";
  const std::string decoded_value = form_decode(value);
  if (manifest_url::is_file_url(decoded_value)) {
    if (is_sensitive_key(name)) return std::string(name) + "=[redacted]";
    const std::string location = manifest_url::redacted_location(decoded_value);
    if (looks_sensitive(manifest_url::display_location(decoded_value, std::nullopt)) || looks_sensitive(location))
      return std::string(name) + "=[redacted]";
    return std::string(name) + "=file:" + location;
  }
  if (is_sensitive_key(name) || looks_sensitive(value)) return std::string(name) + "=[redacted]";
  if (is_sensitive_pair(pair)) return "[redacted]";
  return std::string(pair);
}

}  // namespace quarn_zeph::deeplink
