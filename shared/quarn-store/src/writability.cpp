#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "quarn_store/config_dir.hpp"
#include "quarn_store/encoding.hpp"

namespace quarn_store {
namespace {

// 32 unpredictable hexadecimal digits; falls back to time and a counter
// mixed together when the random device is unavailable.
std::string probe_suffix() {
  std::uint64_t words[2] = {0, 0};
  if (auto bytes = random_bytes(16)) {
    for (int i = 0; i < 16; ++i) words[i / 8] = (words[i / 8] << 8) | (*bytes)[static_cast<std::size_t>(i)];
  } else {
    static std::atomic<std::uint64_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    words[0] = (static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull) ^ now;
    words[1] = (counter.fetch_add(1) + 1) * 0xC2B2AE3D27D4EB4Full ^ (now << 17);
  }
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(words[0]),
                static_cast<unsigned long long>(words[1]));
  return text;
}

}  // namespace

std::expected<void, StoreError> is_dir_writable(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return std::unexpected(StoreError{StoreErrorKind::Io, path.string() + " is not a directory", {}});
  }
  int last_error = EEXIST;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::filesystem::path probe = path / (".vornaquarn-zeph-write-test-" + probe_suffix());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return {};
    }
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  return std::unexpected(io_error("cannot write to " + path.string(), last_error));
}

}  // namespace quarn_store
