#include "random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace quarn_net {

std::optional<std::vector<std::uint8_t>> random_token_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace quarn_net
