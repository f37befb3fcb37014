#include "quarn_proc/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>

#include "quarn_proc/appimage_reexec.hpp"

namespace quarn_proc {
namespace {

std::atomic<std::uint64_t> write_counter{0};

std::string resolve_target(const std::string& path) {
  struct stat link_status {};
  if (lstat(path.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) return path;
  struct stat target_status {};
  if (stat(path.c_str(), &target_status) != 0 || S_ISDIR(target_status.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

std::string temporary_sibling(const std::string& target) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since_epoch.count() < 0
                         ? 0
                         : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t counter = write_counter.fetch_add(1);
  return target + "." + std::to_string(getpid()) + "-" + std::to_string(nanos) + "-" + std::to_string(counter) +
         ".tmp";
}

}  // namespace

std::expected<void, OsError> write_file_atomically(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> data, bool private_file) {
  const std::string target = resolve_target(path.string());
  std::optional<mode_t> kept_mode;
  if (!private_file) {
    struct stat status {};
    if (stat(target.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) kept_mode = status.st_mode & 07777;
  }
  const std::string temporary = temporary_sibling(target);
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file ? 0600 : 0666);
  if (fd < 0) return std::unexpected(os_error(errno));

  auto fail = [&](OsError error) -> std::expected<void, OsError> {
    unlink(temporary.c_str());
    close(fd);
    return std::unexpected(std::move(error));
  };

  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) return fail(OsError{EIO, "failed to write whole buffer"});
    written += static_cast<std::size_t>(n);
  }
  while (fsync(fd) != 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  if (kept_mode && chmod(temporary.c_str(), *kept_mode) != 0) return fail(os_error(errno));
  if (rename(temporary.c_str(), target.c_str()) != 0) return fail(os_error(errno));
  close(fd);
  return {};
}

std::expected<void, OsError> write_file_atomically(const std::filesystem::path& path, std::string_view data,
                                                   bool private_file) {
  return write_file_atomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
      private_file);
}

std::expected<std::vector<std::uint8_t>, OsError> open_regular_file(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(OsError{EINVAL, kNotRegularFile});
    return std::unexpected(os_error(errno));
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    close(fd);
    return std::unexpected(os_error(error));
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return std::unexpected(OsError{EINVAL, kNotRegularFile});
  }
  std::vector<std::uint8_t> content;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      return std::unexpected(os_error(error));
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  close(fd);
  return content;
}

std::expected<std::filesystem::path, OsError> current_exe() {
  const auto origin = appimage_reexec::classify_executable("/proc/self/exe");
  const bool sealed = origin && *origin == appimage_reexec::ExecutableOrigin::SealedCopy;
  const char* original = std::getenv("VORNA_ORIGINAL_EXE");
  if (sealed && original != nullptr && original[0] == '/') return std::filesystem::path(original);
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n < 0) return std::unexpected(os_error(errno));
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

}  // namespace quarn_proc
