#include "quarn_auth_broker_client/linux_peer.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include "foundation/unique_fd.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#ifndef F_GET_SEALS
#define F_GET_SEALS 1034
#define F_SEAL_SHRINK 0x0002
#define F_SEAL_GROW 0x0004
#define F_SEAL_WRITE 0x0008
#endif

namespace quarn_auth_broker_client {

namespace {

std::optional<std::string> read_whole(int dirfd, const char* name) {
  int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  foundation::UniqueFd guard(fd);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

std::string gone_or_unreadable(int err) { return err == ENOENT || err == ESRCH ? "gone" : "unreadable"; }

bool parse_u64(std::string_view text, std::uint64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_hex(std::string_view text, unsigned& out) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<dev_t> memfd_device() {
  static const std::optional<dev_t> device = [] () -> std::optional<dev_t> {
    int fd = static_cast<int>(::syscall(SYS_memfd_create, "vorna-peer-probe", MFD_CLOEXEC));
    if (fd < 0) return std::nullopt;
    foundation::UniqueFd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return st.st_dev;
  }();
  return device;
}

std::string socket_address_path(std::string_view path_bytes) {
  if (path_bytes.empty() || path_bytes.front() == '\0') return {};
  auto nul = path_bytes.find('\0');
  return std::string(path_bytes.substr(0, nul));
}

namespace linux_peer {

std::optional<PeerInfo> LinuxPeerInspector::inspect(int socket_fd) const {
  if (socket_fd < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
  PeerInfo info;
  info.pid = cred.pid;
  int pidfd = -1;
  socklen_t fdlen = sizeof pidfd;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &fdlen) == 0 && pidfd >= 0)
    info.pidfd = std::make_shared<Pidfd>(pidfd);
  sockaddr_un address{};
  socklen_t alen = sizeof address;
  if (::getpeername(socket_fd, reinterpret_cast<sockaddr*>(&address), &alen) == 0 && address.sun_family == AF_UNIX &&
      alen > offsetof(sockaddr_un, sun_path)) {
    std::string path = socket_address_path(
        std::string_view(address.sun_path, static_cast<std::size_t>(alen) - offsetof(sockaddr_un, sun_path)));
    if (!path.empty()) info.socket_path = path;  // non-UTF-8 bytes are kept as they are
  }
  return info;
}

std::optional<std::uint64_t> stat_start_time(std::string_view line) {
  auto close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 > line.size()) return std::nullopt;
  std::string_view rest = line.substr(close + 2);
  for (int field = 1; field < 20; ++field) {
    auto space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space + 1);
  }
  std::string_view piece = rest.substr(0, rest.find(' '));
  while (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
  std::uint64_t value;
  if (!parse_u64(piece, value)) return std::nullopt;
  return value;
}

std::optional<std::string> stat_command_name(std::string_view line) {
  auto open = line.find('(');
  auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return std::string(line.substr(open + 1, close - open - 1));
}

std::optional<std::string> check_executable_file(int fd, std::uint64_t start_time_ticks) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "unreadable";
  if (!S_ISREG(st.st_mode)) return "filesystem";
  if (static_cast<std::uint64_t>(st.st_size) > kMaxExaminedExecutable) return "too-large";
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return "unreadable";
  auto type = static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_type));
  for (std::uint64_t remote : {0xFE534D42ull, 0xFF534D42ull, 0x517Bull, 0x564Cull, 0x6969ull, 0xC36400ull, 0x01021997ull,
                               0x5346414Full, 0x65735546ull, 0x6B414653ull, 0x73757245ull}) {
    if (type == remote) return "filesystem";
  }
  if (type == 0x01021994ull) {
    int seals = ::fcntl(fd, F_GET_SEALS);
    int wanted = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    if (seals >= 0 && (seals & wanted) == wanted) return std::nullopt;
    auto memfd = memfd_device();
    if (memfd && *memfd == st.st_dev) return "unsealed";
  }
  if (st.st_nlink == 0) return std::nullopt;
  timespec real{}, boot{};
  if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return "unreadable";
  long rate = ::sysconf(_SC_CLK_TCK);
  __int128 tick_ns = rate <= 0 ? 10000000 : rate > 1000000000 ? 0 : 1000000000 / rate;
  __int128 boot_moment = (static_cast<__int128>(real.tv_sec) * 1000000000 + real.tv_nsec) -
                         (static_cast<__int128>(boot.tv_sec) * 1000000000 + boot.tv_nsec);
  __int128 started = boot_moment + (static_cast<__int128>(start_time_ticks) + 1) * tick_ns;
  __int128 changed = static_cast<__int128>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  if (changed > started) return "changed-since-exec";
  return std::nullopt;
}

std::optional<std::string> scan_maps(std::string_view maps, unsigned major, unsigned minor, ino_t inode) {
  while (!maps.empty()) {
    auto eol = maps.find('\n');
    std::string_view line = maps.substr(0, eol);
    maps = eol == std::string_view::npos ? std::string_view() : maps.substr(eol + 1);

    std::string_view fields[5];
    std::string_view rest = line;
    bool complete = true;
    for (auto& field : fields) {
      auto start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) {
        complete = false;
        break;
      }
      rest.remove_prefix(start);
      auto end = rest.find(' ');
      field = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (!complete) continue;
    std::string_view perms = fields[1];
    if (perms.size() < 3 || perms[2] != 'x') continue;
    auto path_start = rest.find_first_not_of(' ');
    std::string path(path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start));

    std::uint64_t map_inode = 0;
    bool numeric = !fields[4].empty() && fields[4].find_first_not_of("0123456789") == std::string_view::npos &&
                   parse_u64(fields[4], map_inode);
    if (!numeric || map_inode == 0) {
      if (path == "[vdso]" || path == "[vsyscall]") continue;
      return "anonymous";
    }
    auto colon = fields[3].find(':');
    unsigned map_major = 0, map_minor = 0;
    if (colon == std::string_view::npos || !parse_hex(fields[3].substr(0, colon), map_major) ||
        !parse_hex(fields[3].substr(colon + 1), map_minor))
      return "unreadable";
    if (map_major == major && map_minor == minor && map_inode == inode) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "unreadable";
    if (st.st_ino != map_inode || major(st.st_dev) != map_major || minor(st.st_dev) != map_minor) return "replaced";
    if (st.st_uid != 0) return "not-root-owned";
    if ((st.st_mode & 022) != 0) return "writable";
  }
  return std::nullopt;
}

PeerVerdict inspect_process(std::int32_t pid, int pidfd, const std::vector<vorna_elf_signature::TrustedSignerKey>& keys) {
  PinMechanism mechanism = pidfd >= 0 ? PinMechanism::Pidfd : PinMechanism::StartTime;
  auto unverifiable = [&](std::string reason) {
    PeerVerdict v;
    v.kind = VerdictKind::Unverifiable;
    v.reason = std::move(reason);
    v.mechanism = mechanism;
    return v;
  };
  std::string proc = "/proc/" + std::to_string(pid);

  std::optional<std::uint64_t> before;
  {
    int fd = ::open((proc + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      foundation::UniqueFd guard(fd);
      std::string text;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
      before = stat_start_time(text);
    }
  }
  int dirfd = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return unverifiable(gone_or_unreadable(errno));
  foundation::UniqueFd dir(dirfd);
  auto stat_line = read_whole(dirfd, "stat");
  if (!stat_line) return unverifiable(gone_or_unreadable(errno));
  auto after = stat_start_time(*stat_line);

  bool same = false;
  bool signal_failed_esrch = false;
  if (pidfd >= 0) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0) {
      same = after.has_value();
    } else if (errno == ESRCH) {
      signal_failed_esrch = true;
    } else {
      same = before && after && *before == *after;
    }
  } else {
    same = before && after && *before == *after;
  }
  PeerVerdict gone = unverifiable("gone");
  gone.process_identified = true;
  if (signal_failed_esrch || !same) return gone;

  auto command = stat_command_name(*stat_line);
  int exe = ::openat(dirfd, "exe", O_RDONLY | O_CLOEXEC);
  if (exe < 0) {
    PeerVerdict v = unverifiable(gone_or_unreadable(errno));
    v.process_identified = true;
    v.start_time = after;
    v.command_name = command;
    return v;
  }
  foundation::UniqueFd exe_fd(exe);

  auto problem = check_executable_file(exe, *after);
  auto signature = verify_executable_signature(exe, keys);
  PeerVerdict verdict;
  if (problem) {
    verdict = unverifiable(*problem);
  } else {
    verdict = verdict_from_signature(signature, mechanism);
    if (verdict.kind == VerdictKind::Signed && signature.payload)
      verdict.hardened = signature.payload->attribute("hardened") == std::optional<std::string>("1");
  }
  verdict.process_identified = true;
  verdict.start_time = after;
  verdict.command_name = command;

  if (verdict.hardened) {
    auto maps = read_whole(dirfd, "maps");
    struct stat st {};
    if (!maps || ::fstat(exe, &st) != 0) {
      verdict.maps = MapsOutcome{MapsOutcome::State::Fail, "unreadable"};
    } else if (auto reason = scan_maps(*maps, major(st.st_dev), minor(st.st_dev), st.st_ino)) {
      verdict.maps = MapsOutcome{MapsOutcome::State::Fail, *reason};
    } else {
      verdict.maps = MapsOutcome{MapsOutcome::State::Pass, {}};
    }
  }
  return verdict;
}

}  // namespace linux_peer

namespace {

// Several threads connect to the broker at once (a refresh, a sign-out, an
// adoption), so the user database is read with the reentrant call: the plain
// one hands every thread the same static record.
std::optional<uid_t> user_id(const char* name) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    passwd entry {};
    passwd* found = nullptr;
    int error = ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    return entry.pw_uid;
  }
}

}  // namespace

TrustDecision broker_trust_decision(const std::vector<vorna_elf_signature::TrustedSignerKey>& keys,
                                    const std::optional<PeerInfo>& peer) {
  TrustDecision decision;
  if (peer && peer->socket_path && *peer->socket_path == "/run/vorna-auth-broker/socket") {
    std::optional<uid_t> broker_user = user_id("vorna-broker");
    auto owned_well = [&](uid_t uid) { return uid == 0 || (broker_user && uid == *broker_user); };
    struct stat parent {}, sock {};
    bool provisioned = ::stat("/run/vorna-auth-broker", &parent) == 0 && S_ISDIR(parent.st_mode) &&
                       (parent.st_mode & 022) == 0 && owned_well(parent.st_uid) &&
                       ::lstat(peer->socket_path->c_str(), &sock) == 0 && owned_well(sock.st_uid);
    decision.verdict.kind = VerdictKind::Unverifiable;
    decision.verdict.reason = "socket-activated";
    decision.anchor = provisioned ? TrustAnchor::RootProvisioned : TrustAnchor::None;
    decision.would_trust = provisioned;
    return decision;
  }
  if (!peer || peer->pid <= 0) {
    decision.verdict.kind = VerdictKind::Unverifiable;
    decision.verdict.reason = "gone";
    return decision;
  }
  PeerVerdict inspected = linux_peer::inspect_process(peer->pid, peer->pidfd ? peer->pidfd->fd() : -1, keys);
  if (inspected.process_identified && (peer->pid == 1 || inspected.command_name == std::optional<std::string>("systemd"))) {
    decision.verdict.kind = VerdictKind::Unverifiable;
    decision.verdict.reason = "socket-activated";
    decision.verdict.mechanism = inspected.mechanism;
    return decision;
  }
  decision.anchor = TrustAnchor::Signature;
  decision.would_trust = inspected.kind == VerdictKind::Signed && inspected.product == std::optional<std::string>("cli");
  decision.verdict = std::move(inspected);
  return decision;
}

}  // namespace quarn_auth_broker_client
