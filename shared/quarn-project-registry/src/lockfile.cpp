#include "quarn_project_registry/lockfile.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn_project_registry {

std::expected<LockProbe, IoFailure> probe_lock_file(const std::filesystem::path& lock_file) {
  if (lock_file.empty()) return LockProbe::NotHeld;
  struct stat st {};
  if (::stat(lock_file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return LockProbe::NotHeld;
  } else if (::lstat(lock_file.c_str(), &st) != 0) {
    return LockProbe::NotHeld;  // nothing exists under that name
  }
  // A FIFO would block the open below; sockets and devices are no lock files.
  if (::stat(lock_file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return LockProbe::NotHeld;

  int fd = -1;
  do {
    fd = ::open(lock_file.c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoFailure::from_errno(errno));

  LockProbe answer = LockProbe::NotHeld;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) answer = LockProbe::Held;
  ::close(fd);  // also releases the lock the probe may have taken
  return answer;
}

bool lockfile_held(const std::filesystem::path& project_folder) {
  const auto probe = probe_lock_file(project_folder / "Temp" / "VornaLockfile");
  return probe && *probe == LockProbe::Held;
}

}  // namespace quarn_project_registry
