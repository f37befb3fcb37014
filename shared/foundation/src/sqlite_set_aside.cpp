#include "foundation/sqlite_set_aside.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>
#include "foundation/unique_fd.hpp"

namespace foundation::sqlite {
namespace {

// Where SQLite keeps its locks in every database file: the pending byte, the
// reserved byte and the 510 bytes of shared locks, at one gibibyte (a range
// that holds no data in any file, whatever its size).
constexpr off_t kLockBytesStart = 0x40000000;
constexpr off_t kLockBytesLength = 512;

constexpr std::chrono::milliseconds kLockPoll{10};

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// An open-file-description lock: it conflicts with the per-process locks
// SQLite takes, this process's own included, and it ends with the
// descriptor, never touching SQLite's locks on the same file.
enum class Locked : std::uint8_t { Yes, Held, Failed };

Locked try_exclusive_lock(int fd, int* error) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBytesStart;
  lock.l_len = kLockBytesLength;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return Locked::Yes;
  *error = errno;
  return *error == EAGAIN || *error == EACCES ? Locked::Held : Locked::Failed;
}

std::expected<void, SetAsideError> rename_to(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  return std::unexpected(SetAsideError{SetAsideErrorKind::Failed,
                                       "failed to rename corrupt " + from.string() + " to " + to.string(),
                                       system_text(errno)});
}

}  // namespace

std::filesystem::path set_aside_path(const std::filesystem::path& file) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::filesystem::path(file.string() + ".corrupt-" + std::to_string(millis < 0 ? 0 : millis));
}

std::expected<SetAside, SetAsideError> set_aside_damaged_file(const std::filesystem::path& file,
                                                              const FileIdentity& damaged,
                                                              const std::filesystem::path& aside,
                                                              std::chrono::milliseconds wait) {
  foundation::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return SetAside::AlreadyReplaced;
    return std::unexpected(
        SetAsideError{SetAsideErrorKind::Failed, "failed to open corrupt " + file.string(), system_text(errno)});
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(
        SetAsideError{SetAsideErrorKind::Failed, "failed to inspect corrupt " + file.string(), system_text(errno)});
  }
  if (!S_ISREG(info.st_mode) || identity_of(info) != damaged) return SetAside::AlreadyReplaced;

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int error = 0;
    const Locked locked = try_exclusive_lock(fd.get(), &error);
    if (locked == Locked::Yes) break;
    if (locked == Locked::Failed) {
      return std::unexpected(
          SetAsideError{SetAsideErrorKind::Failed, "failed to lock corrupt " + file.string(), system_text(error)});
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(
          SetAsideError{SetAsideErrorKind::InUse, "corrupt " + file.string() + " is still open in another program", {}});
    }
    std::this_thread::sleep_for(kLockPoll);
  }

  // Under the lock nobody else can move the file: if the path names another
  // one now, that was done before the lock, by whoever set it aside first.
  struct stat now {};
  if (::stat(file.c_str(), &now) != 0 || identity_of(now) != damaged) return SetAside::AlreadyReplaced;

  if (auto moved = rename_to(file, aside); !moved) return std::unexpected(std::move(moved.error()));
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path companion = file.string() + suffix;
    struct stat companion_info {};
    if (::lstat(companion.c_str(), &companion_info) != 0) continue;
    if (auto moved = rename_to(companion, aside.string() + suffix); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }
  return SetAside::Moved;
}

}  // namespace foundation::sqlite
