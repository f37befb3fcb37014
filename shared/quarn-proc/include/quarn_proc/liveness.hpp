#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct sockaddr;

// Whether a recorded process id still names the same process, and who owns
// the other end of an accepted loopback connection: answered from /proc
// alone, never by signalling anyone.
namespace quarn_proc {

// Whether a process id belongs to a running process: ids outside 1 to
// 2147483647 never do; otherwise signal 0 is sent, and success or EPERM (the
// process exists but belongs to someone else) both mean alive.
[[nodiscard]] bool pid_alive(std::int64_t pid);

// A wall-clock moment: seconds since the Unix epoch and nanoseconds.
struct StartMoment {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const StartMoment&) const = default;
};

// When the process started, from its stat file and the boot moment, so that a
// reused process id can be told from the process that was recorded. None when
// anything on the way cannot be read or overflows.
[[nodiscard]] std::optional<StartMoment> process_start_ticks(std::int32_t pid);

// The boot moment from the first "btime " line of /proc/stat.
[[nodiscard]] std::optional<std::uint64_t> boot_time();

// An IPv4 or IPv6 address and port. IPv4-mapped IPv6 addresses are kept as
// IPv4 by every function here, so one connection compares equal whichever
// table lists it.
struct SocketAddress {
  enum class Family : std::uint8_t { V4, V6 };
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first four
  std::uint16_t port = 0;

  static SocketAddress v4(std::array<std::uint8_t, 4> address, std::uint16_t port);
  static SocketAddress v6(const std::array<std::uint8_t, 16>& address, std::uint16_t port);
  bool operator==(const SocketAddress&) const = default;
};

// The address of a sockaddr_in or sockaddr_in6 (flow information and scope
// id dropped); none for other families.
[[nodiscard]] std::optional<SocketAddress> socket_address_from(const sockaddr* address);

enum class SocketOwner : std::uint8_t { SameUser = 0, NotSameUser = 1, Unreadable = 2 };

// Who owns the client's end of an accepted connection: `peer` is the remote
// address the server sees, `local` the server's own address of it. Unreadable
// only when neither kernel socket table could be read.
[[nodiscard]] SocketOwner tcp_peer_owner(const SocketAddress& peer, const SocketAddress& local);

// The owner's user id of the first line of a /proc/net/tcp(6) table whose
// local and remote fields are the given addresses and whose uid parses.
[[nodiscard]] std::optional<std::uint32_t> find_tcp_socket_uid(std::string_view table, const SocketAddress& local,
                                                               const SocketAddress& remote);

// One "HEX:PORT" address field of those tables; none when it is invalid.
[[nodiscard]] std::optional<SocketAddress> parse_proc_net_address(std::string_view field);

}  // namespace quarn_proc
