#include <algorithm>

#include "foundation/ascii.hpp"
#include "foundation/base64.hpp"
#include "foundation/hex.hpp"
#include "foundation/unicode_space.hpp"
#include "quarn_download_integrity/integrity.hpp"

namespace quarn_download_integrity {
namespace {

using foundation::ascii_iequals;
using foundation::ascii_lower;
using foundation::ascii_lowercase;
using foundation::is_ascii_alnum;
using foundation::is_hex_digit;
using foundation::trim_unicode_space;

bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex_digit); }

// The position of the hyphen after an algorithm prefix: neither the first
// nor the last character, with only ASCII letters and digits before it.
std::optional<std::size_t> prefix_hyphen(std::string_view text) {
  const std::size_t hyphen = text.find('-');
  if (hyphen == std::string_view::npos || hyphen == 0 || hyphen + 1 == text.size()) return std::nullopt;
  if (!std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(hyphen), is_ascii_alnum)) {
    return std::nullopt;
  }
  return hyphen;
}

}  // namespace

std::string_view algorithm_name(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md5: return "md5";
    case DigestAlgorithm::Sha1: return "sha1";
    case DigestAlgorithm::Sha256: return "sha256";
    case DigestAlgorithm::Sha384: return "sha384";
    case DigestAlgorithm::Sha512: return "sha512";
  }
  return "md5";
}

std::size_t hex_length(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md5: return 32;
    case DigestAlgorithm::Sha1: return 40;
    case DigestAlgorithm::Sha256: return 64;
    case DigestAlgorithm::Sha384: return 96;
    case DigestAlgorithm::Sha512: return 128;
  }
  return 0;
}

std::optional<DigestAlgorithm> parse_algorithm(std::string_view name) {
  std::string canonical;
  for (char c : trim_unicode_space(name)) {
    if (c != '-') canonical += ascii_lower(c);
  }
  for (DigestAlgorithm algorithm : {DigestAlgorithm::Md5, DigestAlgorithm::Sha1, DigestAlgorithm::Sha256,
                                    DigestAlgorithm::Sha384, DigestAlgorithm::Sha512}) {
    if (canonical == algorithm_name(algorithm)) return algorithm;
  }
  return std::nullopt;
}

std::optional<std::size_t> expected_hex_len(std::string_view name) {
  const auto algorithm = parse_algorithm(name);
  if (!algorithm) return std::nullopt;
  return hex_length(*algorithm);
}

std::optional<DigestAlgorithm> parse_integrity(std::string_view value) {
  value = trim_unicode_space(value);
  if (value.empty()) return std::nullopt;
  const auto hyphen = prefix_hyphen(value);
  if (!hyphen) return std::nullopt;
  return parse_algorithm(value.substr(0, *hyphen));
}

std::optional<std::string> normalize_expected_digest(std::string_view expected, std::string_view algorithm) {
  expected = trim_unicode_space(expected);
  if (expected.empty()) return std::nullopt;
  const auto known = parse_algorithm(algorithm);
  std::string_view digest = expected;
  if (const auto hyphen = prefix_hyphen(expected)) {
    if (!known || !ascii_iequals(expected.substr(0, *hyphen), algorithm_name(*known))) {
      return std::nullopt;
    }
    digest = expected.substr(*hyphen + 1);
  }
  // The hex length the algorithm's digest must have; 0 when the algorithm is unknown.
  const std::size_t wanted = known ? hex_length(*known) : 0;

  if (all_hex(digest)) {
    if (digest.size() % 2 != 0 || (wanted != 0 && digest.size() != wanted)) return std::nullopt;
    return ascii_lowercase(digest);
  }
  if (digest.size() % 4 != 0) return std::nullopt;
  const auto bytes = foundation::base64_decode(digest);
  if (!bytes) return std::nullopt;
  // Base64 of the hex text (hex characters are ASCII, so valid UTF-8)...
  const std::string_view as_text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!as_text.empty() && as_text.size() % 2 == 0 && all_hex(as_text) && (wanted == 0 || as_text.size() == wanted)) {
    return ascii_lowercase(as_text);
  }
  // ...else base64 of the raw digest bytes.
  std::string hex = foundation::hex_lower(*bytes);
  if (wanted != 0 && hex.size() != wanted) return std::nullopt;
  return hex;
}

IntegrityCheck verify_file(std::string_view expected, std::string_view computed_hex, std::string_view algorithm) {
  const auto normalized = normalize_expected_digest(expected, algorithm);
  if (!normalized) return IntegrityCheck::Unverifiable;
  if (normalized->size() != computed_hex.size()) return IntegrityCheck::Mismatch;
  return ascii_iequals(*normalized, computed_hex) ? IntegrityCheck::Verified : IntegrityCheck::Mismatch;
}

std::optional<std::string> expected_sha1_hex(std::string_view integrity) {
  const std::vector<std::string_view> entries = foundation::split_unicode_space(integrity);
  if (entries.empty()) return std::nullopt;
  const auto is_sha1 = [](std::string_view entry) {
    return foundation::ascii_istarts_with(entry, "sha1-");
  };
  std::string_view chosen;
  const auto found = std::find_if(entries.begin(), entries.end(), is_sha1);
  if (found != entries.end()) {
    chosen = *found;
  } else if (entries.size() == 1) {
    chosen = entries.front();
  } else {
    return std::nullopt;
  }
  if (is_sha1(chosen)) chosen.remove_prefix(5);
  if (chosen.size() == 40 && all_hex(chosen)) return ascii_lowercase(chosen);
  const auto bytes = foundation::base64_decode(chosen);
  if (!bytes) return std::nullopt;
  const std::string_view as_text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (as_text.size() == 40 && all_hex(as_text)) return ascii_lowercase(as_text);
  if (bytes->size() == 20) return foundation::hex_lower(*bytes);
  return std::nullopt;
}

}  // namespace quarn_download_integrity
