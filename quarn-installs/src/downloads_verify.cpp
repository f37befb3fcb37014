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

namespace {

// The algorithm a checksum names: its prefix when that is a known name or at
// least looks like one (crc32-...), else md5. May be a name this program does
// not know.
std::string checksum_algorithm(const std::string& expected) {
  const auto named = integrity::parse_integrity(expected);
  if (named) return std::string(integrity::algorithm_name(*named));
  const auto hyphen = expected.find('-');
  if (hyphen != std::string::npos && hyphen > 0 && hyphen + 1 < expected.size() &&
      std::all_of(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(hyphen), foundation::is_ascii_alnum))
    return expected.substr(0, hyphen);
  return "md5";
}

using DigestOutcome = std::expected<std::string, integrity::digest::DigestError>;

// The one set of rules: `actual_size` is the file's size and `digest` gives
// the file's digest by an algorithm the checksum names.
template <typename DigestOf>
VerifyResult judge(const std::string& shown, const std::optional<std::string>& checksum,
                   std::optional<std::uint64_t> expected_size, bool enforce, std::uint64_t actual_size,
                   DigestOf digest_of) {
  if (!enforce && quarn_cloud_config::feature_flag(kFlag) == quarn_store::Json(false)) {
    foundation::log::info(kLogTarget, quarn_store::redact("the '" + std::string(kFlag) +
                                                          "' feature flag asks to skip module checksums; they are "
                                                          "checked all the same for " + shown));
  }
  const std::string expected = trimmed(checksum.value_or(""));
  if (expected.empty()) {
    foundation::log::info(kLogTarget, "no checksum for " + shown + " — rejecting (fail closed)");
    return failed("download:ERROR_CHECKSUM_UNCOMPUTABLE");
  }
  const std::string algorithm = checksum_algorithm(expected);
  const DigestOutcome digest = integrity::parse_algorithm(algorithm)
                                   ? digest_of(algorithm)
                                   : DigestOutcome(std::unexpected(integrity::digest::DigestError{}));
  if (!digest) {
    foundation::log::info(kLogTarget, "could not compute " + algorithm + " digest for " + shown + " — rejecting (fail closed)");
    return failed("download:ERROR_CHECKSUM_UNCOMPUTABLE");
  }
  switch (integrity::verify_file(expected, *digest, algorithm)) {
    case integrity::IntegrityCheck::Verified:
      // The digest proves the bytes are the published ones; a catalog size
      // that disagrees is the catalog's error and only worth a line.
      if (expected_size && *expected_size != 0 && !size_matches(*expected_size, actual_size)) {
        foundation::log::info(kLogTarget, "size mismatch for " + shown + ": expected " + std::to_string(*expected_size) +
                                              " bytes, found " + std::to_string(actual_size) + " — accepting (log mode)");
        return {VerifyKind::VerifiedWithSizeDifference, {}};
      }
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

}  // namespace

VerifyResult verify_download(const std::filesystem::path& path, const std::optional<std::string>& checksum,
                             std::optional<std::uint64_t> expected_size, bool enforce) {
  struct stat info {};
  const std::uint64_t actual = ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return judge(path.string(), checksum, expected_size, enforce, actual,
               [&](const std::string& algorithm) { return integrity::digest::digest_file(algorithm, path); });
}

VerifyResult verify_written_download(const std::filesystem::path& path, const std::optional<std::string>& checksum,
                                     std::optional<std::uint64_t> expected_size, bool enforce,
                                     const WrittenDigest& written) {
  return judge(path.string(), checksum, expected_size, enforce, written.bytes,
               [&](const std::string& algorithm) -> DigestOutcome {
                 // Computed by the algorithm the checksum names, or not usable.
                 if (algorithm != written.algorithm) return std::unexpected(integrity::digest::DigestError{});
                 return written.hex;
               });
}

struct DownloadDigest::State {
  // Hashed beside the transfer's own work, on a thread of its own.
  std::optional<integrity::digest::BackgroundDigest> digest;
  std::string algorithm;
  bool usable = false;
};

DownloadDigest::DownloadDigest(const std::optional<std::string>& checksum) : state_(std::make_unique<State>()) {
  const std::string expected = trimmed(checksum.value_or(""));
  if (expected.empty()) return;
  state_->algorithm = checksum_algorithm(expected);
  if (!integrity::parse_algorithm(state_->algorithm)) return;
  auto started = integrity::digest::BackgroundDigest::start(state_->algorithm);
  if (!started) return;
  state_->digest.emplace(std::move(*started));
  state_->usable = true;
}

DownloadDigest::DownloadDigest(DownloadDigest&&) noexcept = default;
DownloadDigest& DownloadDigest::operator=(DownloadDigest&&) noexcept = default;
DownloadDigest::~DownloadDigest() = default;

void DownloadDigest::update(std::span<const std::uint8_t> bytes) {
  if (state_->usable) state_->digest->update(bytes);
}

void DownloadDigest::update_from_file(int fd, std::uint64_t length) {
  if (state_->usable && !state_->digest->update_from_file(fd, length)) state_->usable = false;
}

void DownloadDigest::restart() {
  if (!state_->digest) return;
  (void)state_->digest->finish();
  state_->usable = true;
}

std::optional<WrittenDigest> DownloadDigest::finish() {
  if (!state_->usable) return std::nullopt;
  WrittenDigest written{state_->algorithm, {}, state_->digest->length()};
  written.hex = state_->digest->finish();
  return written;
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
