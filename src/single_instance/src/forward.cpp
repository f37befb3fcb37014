#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "foundation/ascii.hpp"
#include "quarn_zeph/single_instance.hpp"

namespace quarn_zeph::single_instance {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_link(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error) return std::nullopt;
  return target.string();
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) data.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else return false;
  }
  return true;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

// One line of at most 8 KiB, within the time limit; none on time-out, error
// or a closed connection without a line.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  char buffer[8192];
  while (line.size() < sizeof buffer) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - line.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    line.append(buffer, static_cast<std::size_t>(n));
    if (const std::size_t newline = line.find('\n'); newline != std::string::npos) return line.substr(0, newline + 1);
  }
  return line;
}

bool same_cookie(const std::string& a, const std::string& b) { return a == b || fs::path(a) == fs::path(b); }

}  // namespace

bool forward_to_primary(const fs::path& config_dir, const ArgList& arguments, std::chrono::milliseconds ack_deadline) {
  const std::optional<std::string> socket_path = read_link(config_dir / kSocketLink);
  if (!socket_path) return false;
  const std::optional<std::string> config_cookie = read_link(config_dir / kCookieLink);
  const fs::path folder = fs::path(*socket_path).parent_path();
  const std::optional<std::string> folder_cookie = read_link(folder / kCookieLink);
  if (!folder_cookie) return false;
  if (config_cookie && !same_cookie(*config_cookie, *folder_cookie)) return false;

  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      info.st_uid != ::geteuid()) {
    return false;
  }

  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path->size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket_path->c_str(), socket_path->size() + 1);
  // A primary that stopped accepting lets its queue fill up, and a blocking
  // connect would then wait for ever; the send limit bounds the connect and
  // the frame's write as the "ACK" limit bounds the answer.
  const long long millis = ack_deadline.count() > 0 ? ack_deadline.count() : 1;
  const timeval send_limit{static_cast<time_t>(millis / 1000), static_cast<suseconds_t>(millis % 1000 * 1000)};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  if (peer_uid(socket.get()) != ::geteuid()) return false;

  const std::string frame = encode_forwarded_args(arguments.empty() ? process_args() : arguments) + "\n";
  if (!send_all(socket.get(), frame)) return false;
  const std::optional<std::string> answer = read_line(socket.get(), ack_deadline);
  if (!answer) return false;
  return foundation::trim_ascii_space(*answer) == "ACK";
}

void serve_forwarded_args(int listener, uid_t accepted_uid, ForwardedArgsSender sender,
                          std::chrono::milliseconds frame_deadline) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    const int connection = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (connection < 0) continue;  // interrupted or failed: accept again
    Socket guard(connection);
    if (peer_length != 0 && peer.ss_family != AF_UNIX) continue;
    if (peer_uid(connection) != accepted_uid) continue;  // another user: closed without an answer
    if (!send_all(connection, "ACK\n")) continue;
    auto frame = read_frame(connection, frame_deadline, 65'536);
    if (!frame) continue;
    if (!sender.send(parse_forwarded_args(*frame))) {
      ::close(listener);
      return;
    }
  }
}

}  // namespace quarn_zeph::single_instance
