#include "quarn_proc/liveness.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "liveness_parse.hpp"

namespace quarn_proc {
namespace {

TEST(PidAlive, OwnDeadOutOfRangeAndForeign) {
  EXPECT_TRUE(pid_alive(getpid()));
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2147483648}}) EXPECT_FALSE(pid_alive(id));

  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(pid_alive(child));

  // Process 1 belongs to root; seen from an unprivileged user signal 0 fails
  // with EPERM, which still counts as alive.
  const pid_t probe = fork();
  if (probe == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(pid_alive(1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(probe, &status, 0), probe);
  if (getuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(ProcessStart, LiveChildWithParenthesisInItsNameMatchesItsStatFile) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_NAME, "a) b (c) d", 0, 0, 0);
    close(ready[0]);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  // Independent reading of the same facts: the command name as the kernel
  // shows it, then field 22 counted from the whole line.
  const std::string stat = slurp("/proc/" + std::to_string(child) + "/stat");
  ASSERT_NE(stat.find("(a) b (c) d)"), std::string::npos) << stat;
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int index = 3; index <= 22; ++index) rest >> field;
  const std::uint64_t ticks = std::stoull(field);
  std::uint64_t btime = 0;
  std::istringstream proc_stat(slurp("/proc/stat"));
  for (std::string key; proc_stat >> key;)
    if (key == "btime") proc_stat >> btime;
  const auto hz = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));

  const auto start = process_start_ticks(child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->seconds, btime + ticks / hz);
  EXPECT_EQ(start->nanoseconds, (ticks % hz) * 1'000'000'000ull / hz);
  EXPECT_EQ(boot_time(), btime);
  EXPECT_FALSE(process_start_ticks(child).has_value());
}

TEST(ProcessStart, Arithmetic) {
  // Fields after the name: state, then 18 more, then the start time.
  std::string stat = "42 (x) S";
  for (int i = 0; i < 18; ++i) stat += " 0";
  const std::string with_start = stat + " 12345 99 7";
  using liveness_detail::start_moment_from_stat;
  EXPECT_EQ(start_moment_from_stat(with_start, 100, 1'700'000'000), (StartMoment{1'700'000'123, 450'000'000}));
  EXPECT_FALSE(start_moment_from_stat(stat, 100, 1'700'000'000));                 // field missing
  EXPECT_FALSE(start_moment_from_stat(stat + " -5", 100, 1'700'000'000));         // not unsigned
  EXPECT_FALSE(start_moment_from_stat("no parenthesis 1 2 3", 100, 1));
  EXPECT_FALSE(start_moment_from_stat(with_start, 0, 1'700'000'000));
  EXPECT_FALSE(start_moment_from_stat(with_start, 100, std::nullopt));
  EXPECT_FALSE(start_moment_from_stat(with_start, 100, 9'223'372'036'854'775'808ull));
  EXPECT_FALSE(start_moment_from_stat(stat + " 18446744073709551615", 1, 9'223'372'036'854'775'807ull));  // overflow
  // Bytes that are not UTF-8 in the name do not spoil the reading.
  EXPECT_TRUE(start_moment_from_stat("42 (\xff\xfe) S" + with_start.substr(8), 100, 1));
}

TEST(BootTime, FirstBtimeLineDecides) {
  using liveness_detail::boot_time_from_text;
  const struct {
    const char* text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"cpu 1 2 3\nbtime   1700000000  \nprocesses 9\n", 1'700'000'000},
      {"btime 1700000000\r\n", 1'700'000'000},
      {"btime x\nbtime 1700000000\n", std::nullopt},
      {"cpu 1\nbtimes 5\n", std::nullopt},
      {"btime 18446744073709551616\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(boot_time_from_text(c.text), c.expected) << c.text;
}

TEST(ProcNetAddress, Fields) {
  const auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    return SocketAddress::v4({a, b, c, d}, port);
  };
  std::array<std::uint8_t, 16> loopback6{};
  loopback6[15] = 1;
  const struct {
    const char* field;
    std::optional<SocketAddress> expected;
  } cases[] = {
      {"0100007F:1F90", v4(127, 0, 0, 1, 8080)},
      {"0100007f:1f90", v4(127, 0, 0, 1, 8080)},
      {"0000000000000000FFFF00000100007F:9C40", v4(127, 0, 0, 1, 40000)},
      {"00000000000000000000000001000000:0050", SocketAddress::v6(loopback6, 80)},
      {"100007F:1F90", std::nullopt},
      {"0100007F:", std::nullopt},
      {"0100007F:10000", std::nullopt},
      {"0100007F:ZZ", std::nullopt},
      {"0100007G:1F90", std::nullopt},
      {"0100007F1F90", std::nullopt},
      {"local_address", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proc_net_address(c.field), c.expected) << c.field;
}

TEST(ProcNetTable, MatchingLines) {
  const SocketAddress client = SocketAddress::v4({127, 0, 0, 1}, 40000);
  const SocketAddress server = SocketAddress::v4({127, 0, 0, 1}, 39000);
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  const std::string tcp = header +
                          "   0: 0100007F:9858 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 1\n"
                          "   1: 0100007F:9C40 0100007F:9858 01 00000000:00000000 00:00000000 00000000  abc 0 2\n"
                          "   2: 0100007F:9C40 0100007F:9858 01 00000000:00000000 00:00000000 00000000  1001 0 3\n";
  EXPECT_EQ(find_tcp_socket_uid(tcp, client, server), 1001u);  // the unparsable uid is passed over
  EXPECT_EQ(find_tcp_socket_uid(tcp, server, client), std::nullopt);

  const std::string tcp6 = header +
                           "   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:9858 01 "
                           "00000000:00000000 00:00000000 00000000  1000 0 4\n";
  EXPECT_EQ(find_tcp_socket_uid(tcp6, client, server), 1000u);
  // A mapped address given by the caller is the same connection.
  std::array<std::uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  EXPECT_EQ(find_tcp_socket_uid(tcp6, SocketAddress::v6(mapped, 40000), server), 1000u);
  EXPECT_EQ(find_tcp_socket_uid("", client, server), std::nullopt);
}

// A listener on 127.0.0.1 and a connection to it from a child running as
// `uid`; the answer for the accepted end.
SocketOwner owner_of_connection_from(uid_t uid) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no listener";
    return SocketOwner::Unreadable;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
    char byte;
    (void)read(fd, &byte, 1);  // holds the connection until the parent closes it
    _exit(0);
  }
  sockaddr_storage peer{}, local{};
  socklen_t peer_length = sizeof peer, local_length = sizeof local;
  const int accepted = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
  getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &local_length);
  const auto peer_address = socket_address_from(reinterpret_cast<sockaddr*>(&peer));
  const auto local_address = socket_address_from(reinterpret_cast<sockaddr*>(&local));
  const SocketOwner owner = tcp_peer_owner(*peer_address, *local_address);
  close(accepted);
  close(listener);
  waitpid(child, nullptr, 0);
  return owner;
}

TEST(TcpPeerOwner, RealLoopbackConnections) {
  EXPECT_EQ(owner_of_connection_from(getuid()), SocketOwner::SameUser);
  // A connection nobody made.
  EXPECT_EQ(tcp_peer_owner(SocketAddress::v4({127, 0, 0, 1}, 1), SocketAddress::v4({127, 0, 0, 1}, 2)),
            SocketOwner::NotSameUser);
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as an unprivileged user";
  EXPECT_EQ(owner_of_connection_from(65534), SocketOwner::NotSameUser);
}

}  // namespace
}  // namespace quarn_proc
