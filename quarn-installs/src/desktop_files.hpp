#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quarn_proc/files.hpp"
#include "quarn_proc/os_error.hpp"

// File helpers shared by the launcher entry and the per-version entries.
namespace quarn_installs::desktop_files {

// The icon name in the theme, and the stem of every entry file we own.
inline constexpr std::string_view kIconName = "vornaquarn-vorna-editor";

// A whole regular file (links followed). Anything else fails: a FIFO or a
// device dropped into the applications folder must not block the caller.
inline std::optional<std::string> read_regular(const std::filesystem::path& path, std::error_code& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = std::error_code(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, std::generic_category());
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::error_code(errno, std::generic_category());
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Creates the missing folders above `path` (0777 less the umask), then
// replaces the file atomically (a new file 0666 less the umask, a replaced
// one keeps its bits). The error text on failure.
inline std::optional<std::string> write_with_folders(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return quarn_proc::os_error_text(error.value());
  if (auto written = quarn_proc::write_file_atomically(path, bytes, /*private_file=*/false); !written) {
    return written.error().message;
  }
  return std::nullopt;
}

// A character below U+0020 or from U+007F to U+009F, in UTF-8 text.
inline bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace quarn_installs::desktop_files
