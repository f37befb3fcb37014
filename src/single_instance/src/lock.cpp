#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/panic.hpp"
#include "foundation/utf8.hpp"
#include "quarn_proc/liveness.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_zeph/single_instance.hpp"

namespace quarn_zeph::single_instance {
namespace {

namespace fs = std::filesystem;

struct Held {
  fs::path config_dir;
  std::string lock_target;
  std::optional<fs::path> socket_folder;
  std::string cookie;
};

struct SharedState {
  std::mutex mutex;
  LockState state = LockState::Untaken;
  std::optional<Held> held;
};

SharedState& shared() {
  static SharedState instance;
  return instance;
}

std::optional<std::string> read_link(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (error) return std::nullopt;
  return target.string();
}

std::optional<int> parse_pid(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Removes the lock link only while it still names the stale owner just read:
// a launch that took the lock meanwhile keeps it.
void remove_stale_lock(const fs::path& link, const std::string& stale_target) {
  if (read_link(link) == stale_target) ::unlink(link.c_str());
}

// Serialises lock take-overs between launches of the program: two launches
// that judge the same link stale must not both end up holding a lock.
class DirectoryLock {
 public:
  explicit DirectoryLock(const fs::path& directory)
      : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_;
};

SingleInstanceOutcome primary_without_lock() {
  auto [sender, receiver] = zeph_scheduler::channel::unbounded<ArgList>();
  return {SingleInstanceOutcome::Kind::Primary, std::move(receiver)};
}

std::string temporary_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// The lock link now names this process: mark the lock held, then set up what
// a second launch talks to (a private socket folder, the socket and cookie
// links, and the thread that serves forwarded arguments). When any of that
// fails this process stays primary, only without the server. Called with the
// state mutex held.
SingleInstanceOutcome take_over(SharedState& s, const fs::path& config_dir, const std::string& lock_target,
                                const Timing& timing) {
  s.state = LockState::Held;
  s.held = Held{config_dir, lock_target, std::nullopt, make_cookie()};
  auto [sender, receiver] = zeph_scheduler::channel::unbounded<ArgList>();
  SingleInstanceOutcome outcome{SingleInstanceOutcome::Kind::Primary, std::move(receiver)};

  std::string folder_template = temporary_root() + "/quarn-zeph-XXXXXX";
  if (::mkdtemp(folder_template.data()) == nullptr) return outcome;
  const fs::path folder = folder_template;
  s.held->socket_folder = folder;
  const fs::path socket_path = folder / "SS";
  ::unlink((config_dir / kSocketLink).c_str());
  ::unlink((config_dir / kCookieLink).c_str());
  if (::symlink(socket_path.c_str(), (config_dir / kSocketLink).c_str()) != 0 ||
      ::symlink(s.held->cookie.c_str(), (config_dir / kCookieLink).c_str()) != 0 ||
      ::symlink(s.held->cookie.c_str(), (folder / kCookieLink).c_str()) != 0) {
    return outcome;
  }
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return outcome;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof address.sun_path) {
    ::close(listener);
    return outcome;  // the path does not fit: no server
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    ::close(listener);
    return outcome;
  }
  const uid_t uid = ::geteuid();
  try {
    std::thread(serve_forwarded_args, listener, uid, std::move(sender), timing.frame_deadline).detach();
  } catch (const std::system_error&) {
    foundation::panic("failed to spawn thread");
  }
  return outcome;
}

}  // namespace

std::string host_name() {
  char buffer[256];
  if (::gethostname(buffer, sizeof buffer) != 0) return "localhost";
  const std::size_t length = ::strnlen(buffer, sizeof buffer);
  return foundation::lossy_utf8_per_subpart(std::string_view(buffer, length));
}

std::string make_cookie() {
  unsigned char bytes[16];
  bool complete = false;
  if (const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC); fd >= 0) {
    std::size_t got = 0;
    while (got < sizeof bytes) {
      const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
      if (n > 0) got += static_cast<std::size_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
    complete = got == sizeof bytes;
    ::close(fd);
  }
  char text[40];
  if (!complete) {
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(::getpid()));
    return text;
  }
  std::string cookie;
  for (const unsigned char byte : bytes) {
    std::snprintf(text, sizeof text, "%02x", byte);
    cookie += text;
  }
  return cookie;
}

SingleInstanceOutcome acquire(const Timing& timing) {
  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return primary_without_lock();
  std::error_code error;
  fs::create_directories(*config_dir, error);
  if (error || !fs::is_directory(*config_dir)) return primary_without_lock();

  const std::string own_host = host_name();
  const int own_pid = ::getpid();
  const std::string lock_target = own_host + "-" + std::to_string(own_pid);
  const fs::path lock_link = *config_dir / kLockLink;
  DirectoryLock serialised(*config_dir);
  SharedState& s = shared();

  for (int attempt = 1; attempt <= 2; ++attempt) {
    {
      std::unique_lock lock(s.mutex);
      if (s.state == LockState::Released) return primary_without_lock();
      if (::symlink(lock_target.c_str(), lock_link.c_str()) == 0) {
        return take_over(s, *config_dir, lock_target, timing);
      }
      if (errno != EEXIST) return primary_without_lock();
    }
    const std::optional<std::string> existing = read_link(lock_link);
    const std::string stale = existing.value_or("");
    const std::string target = foundation::lossy_utf8_per_subpart(stale);
    const std::size_t dash = target.rfind('-');
    const std::optional<int> pid = dash == std::string::npos ? std::nullopt : parse_pid(target.substr(dash + 1));
    bool retry_own_pid = false;
    if (pid && target.substr(0, dash) == own_host && quarn_proc::pid_alive(*pid)) {
      if (forward_to_primary(*config_dir, {}, timing.ack_deadline)) return {SingleInstanceOutcome::Kind::Secondary, {}};
      if (*pid < 0 || *pid != own_pid) return primary_without_lock();
      retry_own_pid = true;
    }
    if (retry_own_pid) {
      // The link names this very process (a reused pid after a crash, or a
      // launch from a shell that exec'd into us): another launch may still be
      // starting its server, so give it a moment before taking over.
      const auto start = std::chrono::steady_clock::now();
      bool forwarded = false;
      while (std::chrono::steady_clock::now() - start < timing.own_pid_retry) {
        std::this_thread::sleep_for(timing.retry_pause);
        if ((forwarded = forward_to_primary(*config_dir, {}, timing.ack_deadline))) break;
      }
      if (forwarded) return {SingleInstanceOutcome::Kind::Secondary, {}};
      if (existing) remove_stale_lock(lock_link, stale);
    } else {
      if (forward_to_primary(*config_dir, {}, timing.ack_deadline)) return {SingleInstanceOutcome::Kind::Secondary, {}};
      if (existing) remove_stale_lock(lock_link, stale);
    }
  }
  return primary_without_lock();
}

void release() {
  SharedState& s = shared();
  std::lock_guard lock(s.mutex);
  if (s.held) {
    const Held& held = *s.held;
    const std::string socket_path = held.socket_folder ? (*held.socket_folder / "SS").string() : std::string();
    // Only links that are still ours: a later primary's links stay.
    if (read_link(held.config_dir / kLockLink) == held.lock_target) ::unlink((held.config_dir / kLockLink).c_str());
    if (held.socket_folder && read_link(held.config_dir / kSocketLink) == socket_path) {
      ::unlink((held.config_dir / kSocketLink).c_str());
    }
    if (read_link(held.config_dir / kCookieLink) == held.cookie) ::unlink((held.config_dir / kCookieLink).c_str());
    if (held.socket_folder) {
      // The private folder is ours (mkdtemp, mode 0700); leaving one behind
      // at every exit would fill the temporary folder.
      std::error_code ignored;
      fs::remove_all(*held.socket_folder, ignored);
    }
  }
  s.held.reset();
  s.state = LockState::Released;
}

LockState lock_state() {
  std::lock_guard lock(shared().mutex);
  return shared().state;
}

}  // namespace quarn_zeph::single_instance
