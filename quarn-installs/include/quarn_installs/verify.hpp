#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Whether a finished download is the file the catalog promised, and the
// digests of this run's finished files.
namespace quarn_installs {

// VerifiedWithSizeDifference: the checksum matched, the expected size did not
// (accepted; the difference is logged).
enum class VerifyKind : std::uint8_t { Verified, VerifiedWithSizeDifference, Failed };

struct VerifyResult {
  VerifyKind kind = VerifyKind::Verified;
  std::string message;  // Failed: the translated text to show
  bool verified() const { return kind != VerifyKind::Failed; }
};

// Fails closed: only a file whose digest matches the checksum passes. A
// missing, unreadable or unrecognised checksum is a failure; once the digest
// matches, a size that differs from the expected one (0: unknown) is only
// logged. `enforce` is kept for callers;
// checks are never switched off by the remote flag, because the file is code
// that is about to be installed.
VerifyResult verify_download(const std::filesystem::path& path, const std::optional<std::string>& checksum,
                             std::optional<std::uint64_t> expected_size, bool enforce);

// A file's digest computed while its bytes were written: the algorithm's
// canonical name, the lower-case hex digest and how many bytes it covers.
struct WrittenDigest {
  std::string algorithm;
  std::string hex;
  std::uint64_t bytes = 0;
};

// The digest that the verification of a download will ask for, fed with the
// bytes as they reach the file, so that the file need not be read back. The
// algorithm is the one the checksum names (md5 when it names none); for a
// checksum without a known algorithm nothing is computed, and verify_download
// fails it as ever.
class DownloadDigest {
 public:
  explicit DownloadDigest(const std::optional<std::string>& checksum);
  DownloadDigest(DownloadDigest&&) noexcept;
  DownloadDigest& operator=(DownloadDigest&&) noexcept;
  ~DownloadDigest();

  void update(std::span<const std::uint8_t> bytes);
  // Feeds the first `length` bytes of an open file (a resumed download's
  // partial bytes). A read failure leaves no digest to give.
  void update_from_file(int fd, std::uint64_t length);
  // The file starts over from its first byte.
  void restart();
  // The digest of everything fed since the start, or nothing.
  [[nodiscard]] std::optional<WrittenDigest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// verify_download with the digest computed while the file was written: the
// same rules and texts, the size being the bytes the digest covers; the file
// is not read.
VerifyResult verify_written_download(const std::filesystem::path& path, const std::optional<std::string>& checksum,
                                     std::optional<std::uint64_t> expected_size, bool enforce,
                                     const WrittenDigest& written);

// "algorithm:hex" of an integrity value, or nothing.
std::optional<std::string> artifact_digest(const std::optional<std::string>& integrity);
std::optional<std::pair<std::string, std::string>> parse_artifact_digest(std::string_view text);
std::optional<std::string> file_digest_hex(const std::filesystem::path& path, std::string_view algorithm);

void record_artifact_digest(const std::filesystem::path& path, std::optional<std::string> digest);
std::optional<std::string> recorded_artifact_digest(const std::filesystem::path& path);
void forget_artifact_digest(const std::filesystem::path& path);

}  // namespace quarn_installs
