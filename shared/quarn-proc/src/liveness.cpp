#include "quarn_proc/liveness.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "foundation/unique_fd.hpp"
#include "liveness_parse.hpp"

namespace quarn_proc {
namespace {

// The kernel's pseudo-files report a size of zero, so they are read until
// the end rather than by their size.
std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  foundation::UniqueFd owned(fd);
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> read_proc_text(const std::string& path) {
  auto bytes = read_proc_file(path);
  if (!bytes || !foundation::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

template <class Unsigned>
std::optional<Unsigned> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_hex(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at runs of ASCII white space, the way the kernel separates fields.
template <class Visit>
void for_each_field(std::string_view line, Visit&& visit) {
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || (line[at] >= '\t' && line[at] <= '\r'))) ++at;
    if (at == line.size()) return;
    std::size_t end = at;
    while (end < line.size() && !(line[end] == ' ' || (line[end] >= '\t' && line[end] <= '\r'))) ++end;
    if (!visit(line.substr(at, end - at))) return;
    at = end;
  }
}

SocketAddress normalised(SocketAddress address) {
  if (address.family != SocketAddress::Family::V6) return address;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(address.bytes.data(), kMapped, sizeof kMapped) != 0) return address;
  return SocketAddress::v4({address.bytes[12], address.bytes[13], address.bytes[14], address.bytes[15]}, address.port);
}

}  // namespace

namespace liveness_detail {

std::optional<std::uint64_t> boot_time_from_text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("btime ")) {
      return parse_unsigned<std::uint64_t>(foundation::trim_unicode_space(line.substr(6)));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<StartMoment> start_moment_from_stat(std::string_view stat_bytes, long ticks_per_second,
                                                  std::optional<std::uint64_t> boot) {
  // The process name before the last ")" may itself hold ")" and blanks.
  const std::string text = foundation::lossy_utf8_per_subpart(stat_bytes);
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::optional<std::string_view> start_field;
  int index = 0;
  for_each_field(std::string_view(text).substr(close + 1), [&](std::string_view field) {
    if (++index < 20) return true;
    start_field = field;
    return false;
  });
  if (!start_field) return std::nullopt;
  const auto ticks = parse_unsigned<std::uint64_t>(*start_field);
  if (!ticks || ticks_per_second < 1) return std::nullopt;
  if (!boot || *boot > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  const auto per_second = static_cast<std::uint64_t>(ticks_per_second);
  const std::uint64_t whole = *ticks / per_second;
  if (whole > std::numeric_limits<std::uint64_t>::max() - *boot) return std::nullopt;
  // (ticks % per_second) < per_second, and per_second fits a long, so the
  // product stays far below 2^64.
  const std::uint64_t nanos = (*ticks % per_second) * 1'000'000'000ull / per_second;
  return StartMoment{*boot + whole, static_cast<std::uint32_t>(nanos)};
}

}  // namespace liveness_detail

bool pid_alive(std::int64_t pid) {
  if (pid < 1 || pid > 2147483647) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

std::optional<std::uint64_t> boot_time() {
  const auto text = read_proc_text("/proc/stat");
  if (!text) return std::nullopt;
  return liveness_detail::boot_time_from_text(*text);
}

std::optional<StartMoment> process_start_ticks(std::int32_t pid) {
  const auto bytes = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!bytes) return std::nullopt;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second < 1) return std::nullopt;
  return liveness_detail::start_moment_from_stat(*bytes, ticks_per_second, boot_time());
}

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> address, std::uint16_t port) {
  SocketAddress out;
  out.family = Family::V4;
  std::memcpy(out.bytes.data(), address.data(), 4);
  out.port = port;
  return out;
}

SocketAddress SocketAddress::v6(const std::array<std::uint8_t, 16>& address, std::uint16_t port) {
  SocketAddress out;
  out.family = Family::V6;
  out.bytes = address;
  out.port = port;
  return out;
}

std::optional<SocketAddress> socket_address_from(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in.sin_addr, 4);
    return SocketAddress::v4(bytes, ntohs(in.sin_port));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6.sin6_addr, 16);
    return normalised(SocketAddress::v6(bytes, ntohs(in6.sin6_port)));
  }
  return std::nullopt;
}

std::optional<SocketAddress> parse_proc_net_address(std::string_view field) {
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_hex(field.substr(colon + 1));
  if (!port || *port > 0xffff) return std::nullopt;
  const std::string_view hex = field.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  // Each group of eight digits is one 32-bit word in the kernel's byte order:
  // its least significant byte is the first address byte.
  for (std::size_t group = 0; group * 8 < hex.size(); ++group) {
    const std::string_view digits = hex.substr(group * 8, 8);
    for (const char c : digits)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const auto word = parse_hex(digits);
    if (!word) return std::nullopt;
    for (std::size_t b = 0; b < 4; ++b) bytes[group * 4 + b] = static_cast<std::uint8_t>(*word >> (8 * b));
  }
  const auto port16 = static_cast<std::uint16_t>(*port);
  if (hex.size() == 8) return SocketAddress::v4({bytes[0], bytes[1], bytes[2], bytes[3]}, port16);
  return normalised(SocketAddress::v6(bytes, port16));
}

std::optional<std::uint32_t> find_tcp_socket_uid(std::string_view table, const SocketAddress& local,
                                                  const SocketAddress& remote) {
  const SocketAddress want_local = normalised(local), want_remote = normalised(remote);
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    std::string_view fields[8];
    int count = 0;
    for_each_field(line, [&](std::string_view field) {
      fields[count++] = field;
      return count < 8;
    });
    if (count >= 3) {
      const auto found_local = parse_proc_net_address(fields[1]);
      const auto found_remote = parse_proc_net_address(fields[2]);
      if (found_local && found_remote && *found_local == want_local && *found_remote == want_remote && count == 8) {
        if (const auto uid = parse_unsigned<std::uint32_t>(fields[7])) return uid;
      }
    }
    if (end == std::string_view::npos) break;
    table.remove_prefix(end + 1);
  }
  return std::nullopt;
}

SocketOwner tcp_peer_owner(const SocketAddress& peer, const SocketAddress& local) {
  bool any_readable = false;
  std::optional<std::uint32_t> uid;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const auto table = read_proc_text(path);
    if (!table) continue;
    any_readable = true;
    // The client's end: its local address is the peer, its remote the server.
    uid = find_tcp_socket_uid(*table, peer, local);
    if (uid) break;
  }
  if (uid) return *uid == ::geteuid() ? SocketOwner::SameUser : SocketOwner::NotSameUser;
  return any_readable ? SocketOwner::NotSameUser : SocketOwner::Unreadable;
}

}  // namespace quarn_proc
