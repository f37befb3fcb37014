#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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

// The lower-case hex digest of the whole file, read in 64 KiB chunks in
// constant memory. The name is only lower-cased (no trimming), and an
// unknown name fails before the file is touched.
[[nodiscard]] std::expected<std::string, DigestError> digest_file(std::string_view algorithm,
                                                                  const std::filesystem::path& path);

}  // namespace quarn_download_integrity::digest
