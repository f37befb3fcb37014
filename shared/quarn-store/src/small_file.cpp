#include "quarn_store/small_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/utf8.hpp"
#include "foundation/unique_fd.hpp"

namespace quarn_store {
namespace {

SmallFileError os_failure(int error) { return SmallFileError{SmallFileError::Kind::Os, error, 0}; }

}  // namespace

std::string SmallFileError::text() const {
  switch (kind) {
    case Kind::NotRegularFile:
      return "not a regular file";
    case Kind::TooLarge:
      return "larger than a project file may be";
    case Kind::InvalidUtf8:
      return "invalid utf-8 sequence from index " + std::to_string(utf8_offset);
    case Kind::Os:
      break;
  }
  return std::string(std::strerror(os_error)) + " (os error " + std::to_string(os_error) + ")";
}

std::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(os_failure(EINVAL));
  int fd = -1;
  do {
    // Non-blocking, so that a FIFO without a writer answers at once.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_failure(errno));
  foundation::UniqueFd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_failure(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(SmallFileError{SmallFileError::Kind::NotRegularFile, 0, 0});
  if (static_cast<std::uint64_t>(st.st_size) > kSmallFileLimit) {
    return std::unexpected(SmallFileError{SmallFileError::Kind::TooLarge, 0, 0});
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  // Never more than the limit plus one byte: a file that grew after the
  // status query is still refused without reading it all.
  while (used <= kSmallFileLimit) {
    if (used == bytes.size()) bytes.resize(std::min(bytes.size() * 2, kSmallFileLimit + 1));
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > kSmallFileLimit) return std::unexpected(SmallFileError{SmallFileError::Kind::TooLarge, 0, 0});
  bytes.resize(used);
  return bytes;
}

std::expected<std::string, SmallFileError> read_small_text_file(const std::filesystem::path& path) {
  auto bytes = read_small_file(path);
  if (!bytes) return bytes;
  const std::size_t bad = foundation::invalid_utf8_offset(*bytes);
  if (bad != std::string::npos) return std::unexpected(SmallFileError{SmallFileError::Kind::InvalidUtf8, 0, bad});
  return bytes;
}

}  // namespace quarn_store
