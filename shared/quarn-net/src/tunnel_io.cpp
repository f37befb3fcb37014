#include "tunnel_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quarn_proc/os_error.hpp"

namespace quarn_net {

namespace detail {
std::chrono::milliseconds& tunnel_idle_limit() {
  static std::chrono::milliseconds limit = std::chrono::minutes(5);
  return limit;
}
std::chrono::milliseconds& credential_miss_ttl() {
  static std::chrono::milliseconds ttl = std::chrono::minutes(1);
  return ttl;
}
std::chrono::milliseconds& store_lookup_limit() {
  static std::chrono::milliseconds limit = std::chrono::seconds(30);
  return limit;
}
}  // namespace detail

std::expected<Socket, std::string> connect_with_timeout(const addrinfo& address, std::chrono::milliseconds limit) {
  Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
  if (!socket) return std::unexpected(quarn_proc::os_error_text(errno));
  if (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(quarn_proc::os_error_text(errno));
    pollfd waiting{socket.fd(), POLLOUT, 0};
    int ready;
    do ready = poll(&waiting, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return std::unexpected(std::string("connection timed out"));
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (ready < 0 || error != 0) return std::unexpected(quarn_proc::os_error_text(ready < 0 ? errno : error));
  }
  const int flags = fcntl(socket.fd(), F_GETFL);
  fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK);
  return socket;
}

std::expected<void, std::string> set_io_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval value{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0)
    return std::unexpected(quarn_proc::os_error_text(errno));
  return {};
}

std::expected<void, std::string> send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(quarn_proc::os_error_text(errno));
    if (n == 0) return std::unexpected(std::string("the connection accepted no bytes"));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace quarn_net
