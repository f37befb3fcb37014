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

}  // namespace quarn_download_integrity::digest
