#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "log_targets.hpp"
#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"
#include "foundation/log.hpp"
#include "quarn_cloud_config/feature_flags.hpp"
#include "quarn_download_integrity/digest.hpp"
#include "quarn_download_integrity/integrity.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_installs/verify.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/redact.hpp"
#include "text.hpp"

namespace quarn_installs {
namespace {

namespace integrity = quarn_download_integrity;

constexpr foundation::log::Target kLogTarget = log_targets::kDownloads;
constexpr std::string_view kFlag = "modules-checksum-validation";

VerifyResult failed(std::string_view key) { return {VerifyKind::Failed, quarn_i18n::translate(key)}; }

// The catalog states sizes in whole kibibytes at times: such a size matches
// every file within the kibibyte it names.
bool size_matches(std::uint64_t expected, std::uint64_t actual) {
  return actual == expected || (expected % 1024 == 0 && actual >= expected && actual < expected + 1024);
}

struct DigestRegistry {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> entries;
};

DigestRegistry& registry() {
  static DigestRegistry instance;
  return instance;
}

}  // namespace

VerifyResult verify_download(const std::filesystem::path& path, const std::optional<std::string>& checksum,
                             std::optional<std::uint64_t> expected_size, bool enforce) {
  const std::string shown = path.string();
  if (!enforce && quarn_cloud_config::feature_flag(kFlag) == quarn_store::Json(false)) {
    foundation::log::info(kLogTarget, quarn_store::redact("the '" + std::string(kFlag) +
                                                          "' feature flag asks to skip module checksums; they are "
                                                          "checked all the same for " + shown));
  }
  if (expected_size && *expected_size != 0) {
    struct stat info {};
    const std::uint64_t actual = ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (!size_matches(*expected_size, actual)) {
      foundation::log::info(kLogTarget, "size mismatch for " + shown + ": expected " + std::to_string(*expected_size) +
                                            " bytes, found " + std::to_string(actual) + " — rejecting (fail closed)");
      return failed("download:ERROR_CHECKSUM_MISMATCH");
    }
  }
  const std::string expected = trimmed(checksum.value_or(""));
  if (expected.empty()) {
    foundation::log::info(kLogTarget, "no checksum for " + shown + " — rejecting (fail closed)");
    return failed("download:ERROR_CHECKSUM_UNCOMPUTABLE");
  }
  const auto named = integrity::parse_integrity(expected);
  std::string algorithm = named ? std::string(integrity::algorithm_name(*named)) : std::string("md5");
  if (!named) {
    // The prefix may still name an algorithm this program does not know (crc32-...).
    const auto hyphen = expected.find('-');
    if (hyphen != std::string::npos && hyphen > 0 && hyphen + 1 < expected.size() &&
        std::all_of(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(hyphen),
                    foundation::is_ascii_alnum))
      algorithm = expected.substr(0, hyphen);
  }
  const auto digest = integrity::parse_algorithm(algorithm) ? integrity::digest::digest_file(algorithm, path)
                                                            : std::expected<std::string, integrity::digest::DigestError>(
                                                                  std::unexpected(integrity::digest::DigestError{}));
  if (!integrity::parse_algorithm(algorithm) || !digest) {
    foundation::log::info(kLogTarget, "could not compute " + algorithm + " digest for " + shown + " — rejecting (fail closed)");
    return failed("download:ERROR_CHECKSUM_UNCOMPUTABLE");
  }
  switch (integrity::verify_file(expected, *digest, algorithm)) {
    case integrity::IntegrityCheck::Verified:
      return {};
    case integrity::IntegrityCheck::Mismatch:
      foundation::log::info(kLogTarget, "checksum mismatch for " + shown + ": expected " + expected + ", computed " + *digest);
      return failed("download:ERROR_CHECKSUM_MISMATCH");
    case integrity::IntegrityCheck::Unverifiable:
      break;
  }
  foundation::log::info(kLogTarget, "could not read the expected " + algorithm + " checksum for " + shown +
                                        " — rejecting (fail closed)");
  return failed("download:ERROR_CHECKSUM_UNCOMPUTABLE");
}

std::optional<std::pair<std::string, std::string>> parse_artifact_digest(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Any spelling the integrity component recognises names the algorithm
  // (SHA-256, Sha1); the result carries its canonical name.
  const auto algorithm = integrity::parse_algorithm(text.substr(0, colon));
  if (!algorithm) return std::nullopt;
  const std::string name(integrity::algorithm_name(*algorithm));
  const auto hex = text.substr(colon + 1);
  if (hex.size() != integrity::expected_hex_len(name)) return std::nullopt;
  if (!std::all_of(hex.begin(), hex.end(), foundation::is_hex_digit)) return std::nullopt;
  return std::pair{name, std::string(hex)};
}

std::optional<std::string> artifact_digest(const std::optional<std::string>& value) {
  const std::string text = trimmed(value.value_or(""));
  if (text.empty()) return std::nullopt;
  const auto named = integrity::parse_integrity(text);
  const auto algorithm = integrity::parse_algorithm(named ? integrity::algorithm_name(*named) : "md5");
  if (!algorithm) return std::nullopt;
  const std::string name(integrity::algorithm_name(*algorithm));
  auto hex = integrity::normalize_expected_digest(text, name);
  if (!hex) return std::nullopt;
  std::string digest = name + ":" + foundation::ascii_lowercase(*hex);
  if (!parse_artifact_digest(digest)) return std::nullopt;
  return digest;
}

std::optional<std::string> file_digest_hex(const std::filesystem::path& path, std::string_view algorithm) {
  const auto known = integrity::parse_algorithm(algorithm);
  if (!known) return std::nullopt;
  auto digest = integrity::digest::digest_file(integrity::algorithm_name(*known), path);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

void record_artifact_digest(const std::filesystem::path& path, std::optional<std::string> digest) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries[path.string()] = std::move(digest);
}

std::optional<std::string> recorded_artifact_digest(const std::filesystem::path& path) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.entries.find(path.string());
  return it == r.entries.end() ? std::nullopt : it->second;
}

void forget_artifact_digest(const std::filesystem::path& path) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.erase(path.string());
}

}  // namespace quarn_installs
