#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Whether a finished download is the file the catalog promised, and the
// digests of this run's finished files.
namespace quarn_installs {

enum class VerifyKind : std::uint8_t { Verified, Failed };

struct VerifyResult {
  VerifyKind kind = VerifyKind::Verified;
  std::string message;  // Failed: the translated text to show
  bool verified() const { return kind == VerifyKind::Verified; }
};

// Fails closed: only a file whose digest matches the checksum passes. A
// missing, unreadable or unrecognised checksum and a size that differs from
// the expected one (0: unknown) are failures. `enforce` is kept for callers;
// checks are never switched off by the remote flag, because the file is code
// that is about to be installed.
VerifyResult verify_download(const std::filesystem::path& path, const std::optional<std::string>& checksum,
                             std::optional<std::uint64_t> expected_size, bool enforce);

// "algorithm:hex" of an integrity value, or nothing.
std::optional<std::string> artifact_digest(const std::optional<std::string>& integrity);
std::optional<std::pair<std::string, std::string>> parse_artifact_digest(std::string_view text);
std::optional<std::string> file_digest_hex(const std::filesystem::path& path, std::string_view algorithm);

void record_artifact_digest(const std::filesystem::path& path, std::optional<std::string> digest);
std::optional<std::string> recorded_artifact_digest(const std::filesystem::path& path);
void forget_artifact_digest(const std::filesystem::path& path);

}  // namespace quarn_installs
