#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quarn_download_integrity::digest {

struct DigestError {
  enum class Kind : std::uint8_t { UnsupportedAlgorithm, Io };
  Kind kind = Kind::Io;
  std::string algorithm;  // UnsupportedAlgorithm: the name exactly as given
  std::error_code io;     // Io: the operating-system error

  // "Unsupported hash algorithm "<name>". Expected md5, sha1, sha256, sha384,
  // or sha512." or the operating system's error text.
  std::string text() const;
};

// The lower-case hex digest of the whole file, read in large chunks in
// constant memory, the next chunk read while the last one is hashed. The name
// is only lower-cased (no trimming), and an unknown name fails before the
// file is touched.
[[nodiscard]] std::expected<std::string, DigestError> digest_file(std::string_view algorithm,
                                                                  const std::filesystem::path& path);

// A digest fed piece by piece, as the bytes of a download arrive: the same
// result as digest_file over the bytes in the order given. Names follow
// digest_file's rule.
class Digest {
 public:
  [[nodiscard]] static std::expected<Digest, DigestError> start(std::string_view algorithm);
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  void update(std::span<const std::uint8_t> bytes);
  // Feeds the first `length` bytes of an open file (read from offset 0, the
  // file position untouched); a file shorter than that is an I/O error.
  [[nodiscard]] std::expected<void, DigestError> update_from_file(int fd, std::uint64_t length);
  // The bytes fed so far.
  [[nodiscard]] std::uint64_t length() const;
  // The lower-case hex digest of everything fed; the digest starts afresh.
  [[nodiscard]] std::string finish();

 private:
  struct State;
  explicit Digest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A Digest computed on a thread of its own: update copies the bytes into one
// of a few 1 MiB buffers and returns, and the hashing runs beside the
// caller's work (a download receiving and writing), so that verifying costs
// about nothing on top of it. A caller that outpaces the hashing waits for a
// free buffer, so memory stays bounded. Without a thread to be had, the
// hashing runs on the caller's thread.
class BackgroundDigest {
 public:
  [[nodiscard]] static std::expected<BackgroundDigest, DigestError> start(std::string_view algorithm);
  BackgroundDigest(BackgroundDigest&&) noexcept;
  BackgroundDigest& operator=(BackgroundDigest&&) noexcept;
  ~BackgroundDigest();

  void update(std::span<const std::uint8_t> bytes);
  // As Digest::update_from_file, after the bytes fed before.
  [[nodiscard]] std::expected<void, DigestError> update_from_file(int fd, std::uint64_t length);
  [[nodiscard]] std::uint64_t length() const;
  // Waits for the hashing to catch up; the digest starts afresh.
  [[nodiscard]] std::string finish();

 private:
  struct State;
  explicit BackgroundDigest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quarn_download_integrity::digest
