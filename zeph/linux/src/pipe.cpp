#include "zeph_ce_linux/linux/pipe.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zeph_ce_linux::linux {

namespace {

PipeError os_error(int code) {
  return {PipeErrorKind::Os, std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"};
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string trimmed_fraction(std::uint64_t whole, std::uint64_t fraction, int digits) {
  std::string text = std::to_string(whole);
  if (fraction == 0) return text;
  std::string part = std::to_string(fraction);
  part.insert(0, static_cast<std::size_t>(digits) - part.size(), '0');
  while (!part.empty() && part.back() == '0') part.pop_back();
  return text + "." + part;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
  const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  if (ns >= 1'000'000'000) return trimmed_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9) + "s";
  if (ns >= 1'000'000) return trimmed_fraction(ns / 1'000'000, ns % 1'000'000, 6) + "ms";
  if (ns >= 1'000) return trimmed_fraction(ns / 1'000, ns % 1'000, 3) + "\u00b5s";
  return std::to_string(ns) + "ns";
}

std::expected<std::vector<std::uint8_t>, PipeError> read_fd(int fd, std::chrono::nanoseconds timeout) {
  FdCloser closer{fd};
  int non_blocking = 1;
  if (::ioctl(fd, FIONBIO, &non_blocking) != 0) return std::unexpected(os_error(errno));

  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const auto millis = seconds.count() * 1000 + (timeout - seconds).count() / 1'000'000;
  const int wait_ms = millis > INT32_MAX ? INT32_MAX : static_cast<int>(millis);

  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 8192> chunk{};
  while (true) {
    pollfd wanted{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&wanted, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (ready == 0) {
      return std::unexpected(
          PipeError{PipeErrorKind::TimedOut, "timed out waiting for data on pipe after " + duration_text(timeout)});
    }
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
}

}  // namespace zeph_ce_linux::linux
