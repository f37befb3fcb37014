#include "quarn_package_manifest/write_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "quarn_proc/files.hpp"

namespace quarn_package_manifest {
namespace {

// Opening the file for writing tells whether another program holds it or it
// is read-only, before the replace would hide that.
std::expected<void, quarn_proc::OsError> check_writable(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return {};
    return std::unexpected(quarn_proc::os_error(error));
  }
  ::close(fd);
  return {};
}

std::expected<void, quarn_proc::OsError> attempt(const std::filesystem::path& path, std::string_view bytes,
                                                 const WriteAttempts& attempts) {
  if (auto writable = check_writable(path); !writable) return writable;
  if (attempts.write) return attempts.write(path, bytes);
  return quarn_proc::write_file_atomically(path, bytes, false);
}

}  // namespace

std::expected<void, quarn_proc::OsError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                                    const WriteAttempts& attempts) {
  const int count = attempts.attempts < 1 ? 1 : attempts.attempts;
  std::expected<void, quarn_proc::OsError> outcome;
  for (int index = 0; index < count; ++index) {
    // sleep_for resumes after a signal for the time that is left.
    if (index > 0) std::this_thread::sleep_for(attempts.pause);
    outcome = attempt(path, bytes, attempts);
    if (outcome) return outcome;
  }
  return outcome;
}

}  // namespace quarn_package_manifest
