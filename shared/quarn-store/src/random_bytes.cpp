#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "quarn_store/encoding.hpp"

namespace quarn_store {

std::expected<std::vector<std::uint8_t>, StoreError> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> buffer(count, 0);
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error("failed to open /dev/urandom", errno));
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::read(fd, buffer.data() + filled, count - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = got < 0 ? errno : ENODATA;  // an end of file before the buffer is full
      ::close(fd);
      return std::unexpected(io_error("failed to read /dev/urandom", error));
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return buffer;
}

}  // namespace quarn_store
