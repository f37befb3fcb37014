#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Whether a downloaded file is the file a service published: the five digest
// algorithms, the integrity values the services publish (an algorithm name, a
// hyphen and a digest, or a bare digest, in hex, base64 of the raw digest or
// base64 of its hex text) and the comparison. Pure functions without state.
// A value that cannot be checked is never a pass.
namespace quarn_download_integrity {

enum class DigestAlgorithm : std::uint8_t { Md5, Sha1, Sha256, Sha384, Sha512 };

// The canonical lower-case name: "md5", "sha1", "sha256", "sha384", "sha512".
[[nodiscard]] std::string_view algorithm_name(DigestAlgorithm algorithm);
// 32, 40, 64, 96 or 128.
[[nodiscard]] std::size_t hex_length(DigestAlgorithm algorithm);

enum class IntegrityCheck : std::uint8_t { Verified, Mismatch, Unverifiable };

// A loosely written name ("SHA-256", " Sha-1 ") as its algorithm.
[[nodiscard]] std::optional<DigestAlgorithm> parse_algorithm(std::string_view name);
[[nodiscard]] std::optional<std::size_t> expected_hex_len(std::string_view name);

// The algorithm named by an integrity value's prefix; the digest part is not
// examined.
[[nodiscard]] std::optional<DigestAlgorithm> parse_integrity(std::string_view value);

// The expected digest in the form digest_file produces (lower-case hex), or
// nothing when the text cannot be read as a digest of that algorithm.
[[nodiscard]] std::optional<std::string> normalize_expected_digest(std::string_view expected,
                                                                   std::string_view algorithm);

// A digest computed by digest_file against a published integrity value or
// bare digest.
[[nodiscard]] IntegrityCheck verify_file(std::string_view expected, std::string_view computed_hex,
                                         std::string_view algorithm);

// The SHA-1 named in a published integrity text that may hold several
// entries separated by white space.
[[nodiscard]] std::optional<std::string> expected_sha1_hex(std::string_view integrity);

}  // namespace quarn_download_integrity
