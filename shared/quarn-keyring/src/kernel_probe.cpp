// Choosing the keyring that outlives the login session, and the probe child
// that tells whether another session of the same user sees a keyring.

#include <fcntl.h>
#include <linux/keyctl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "kernel_detail.hpp"
#include "foundation/ascii.hpp"
#include "foundation/decimal.hpp"
#include "quarn_keyring/kernel.hpp"
#include "quarn_proc/command.hpp"
#include "quarn_proc/probe.hpp"

namespace quarn_keyring::kernel {
namespace {

std::atomic<bool> probe_child_switch{false};

// "/proc/self/exe" itself when the program runs from an unlinked in-memory
// file (nothing else can start it), else the path the kernel reports.
std::optional<std::string> program_file() {
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct statfs filesystem {};
    struct stat status {};
    bool in_memory = ::fstatfs(fd, &filesystem) == 0 && ::fstat(fd, &status) == 0 &&
                     filesystem.f_type == TMPFS_MAGIC && status.st_nlink == 0;
    ::close(fd);
    if (in_memory) return "/proc/self/exe";
  }
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

// Runs the probe child and takes its standard output, or nothing when it
// could not start or was still running at the deadline (it is then killed).
std::optional<std::string> run_probe_child(const std::string& program, const std::vector<std::string>& arguments,
                                           quarn_proc::Deadline deadline) {
  quarn_proc::Command command(program);
  quarn_proc::prepare_child_command(command);
  command.args(arguments);
  auto outcome = quarn_proc::run_with_timeout(command, deadline);
  if (!outcome.finished()) return std::nullopt;
  return std::move(outcome.output.standard_output);
}

}  // namespace

bool detail::child_probe_passes(detail::KeySerial candidate) {
  auto program = program_file();
  if (!program) return detail::keyring_holds_keys(candidate);
  std::string nonce = detail::probe_nonce();
  auto text = detail::description(ring_probe_service, nonce);
  long key = detail::add_user_key(*text, "probe", candidate);
  if (key < 0) return false;
  auto output = run_probe_child(*program,
                                {std::string(ring_probe_argument), std::to_string(candidate),
                                 std::string(ring_probe_service), nonce},
                                std::chrono::steady_clock::now() + std::chrono::seconds(5));
  detail::unlink_key(static_cast<detail::KeySerial>(key), candidate);
  if (candidate != detail::session_keyring) detail::unlink_key(static_cast<detail::KeySerial>(key), detail::session_keyring);
  return output && foundation::trim_ascii_space(*output) == "found";
}

namespace {

bool forbidden() {
  const char* value = std::getenv(std::string(forbid_variable).c_str());
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

bool probe(const std::vector<std::string>& arguments) {
  if (forbidden() || arguments.size() < 4) return false;
  auto keyring = foundation::parse_decimal_int64(arguments[1]);
  if (!keyring) return false;
  if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0) return false;
  auto text = detail::description(arguments[2], arguments[3]);
  if (!text) return false;
  return ::syscall(SYS_keyctl, KEYCTL_SEARCH, static_cast<long>(*keyring), "user", text->c_str(), 0L) >= 0;
}

}  // namespace

namespace detail {

bool ring_probe_child_enabled() { return probe_child_switch.load(); }

std::optional<KeySerial> choose_durable_keyring() {
  if (auto persistent = persistent_keyring(); persistent && keyring_holds_keys(*persistent)) return persistent;
  for (KeySerial candidate : {session_keyring, user_session_keyring, user_keyring}) {
    bool passes = ring_probe_child_enabled() ? child_probe_passes(candidate) : keyring_holds_keys(candidate);
    if (passes) return candidate;
  }
  return std::nullopt;
}

}  // namespace detail

void enable_ring_probe_child() { probe_child_switch.store(true); }

int run_ring_probe_child(const std::vector<std::string>& arguments) {
  const std::string_view line = probe(arguments) ? "found\n" : "absent\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
  return 0;
}

}  // namespace quarn_keyring::kernel
