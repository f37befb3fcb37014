#include "quarn_download_integrity/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"
#include "quarn_download_integrity/integrity.hpp"

namespace quarn_download_integrity::digest {
namespace {

constexpr std::size_t kChunk = 65536;

const EVP_MD* evp_for(std::string_view lowered) {
  if (lowered == "md5") return EVP_md5();
  if (lowered == "sha1") return EVP_sha1();
  if (lowered == "sha256") return EVP_sha256();
  if (lowered == "sha384") return EVP_sha384();
  if (lowered == "sha512") return EVP_sha512();
  return nullptr;
}

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string DigestError::text() const {
  if (kind == Kind::UnsupportedAlgorithm) {
    return "Unsupported hash algorithm \"" + algorithm + "\". Expected md5, sha1, sha256, sha384, or sha512.";
  }
  return io.message();
}

std::expected<std::string, DigestError> digest_file(std::string_view algorithm, const std::filesystem::path& path) {
  const std::string lowered = foundation::ascii_lowercase(algorithm);
  const EVP_MD* md = evp_for(lowered);
  if (md == nullptr) {
    return std::unexpected(DigestError{DigestError::Kind::UnsupportedAlgorithm, std::string(algorithm), {}});
  }
  const auto io_error = [](int error) {
    return std::unexpected(DigestError{DigestError::Kind::Io, {}, std::error_code(error, std::generic_category())});
  };

  FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return io_error(errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return io_error(ENOMEM);
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::vector<unsigned char> buffer(kChunk);
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return foundation::hex_lower(std::span<const std::uint8_t>(digest, length));
}

}  // namespace quarn_download_integrity::digest
