#pragma once

#include <cerrno>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

// The bounded reader for the small files the program reads inside project
// folders (version files, settings assets, ignore files, version-control
// configuration). It refuses anything that is not a regular file and
// anything above 1 MiB, and never blocks on a pipe or a device.
namespace quarn_store {

inline constexpr std::size_t kSmallFileLimit = 1'048'576;

struct SmallFileError {
  enum class Kind : unsigned char {
    Os,              // the open, the status query or a read failed: `os_error` says how
    NotRegularFile,  // "not a regular file"
    TooLarge,        // "larger than a project file may be"
    InvalidUtf8,     // the text variant only: the bytes are not UTF-8
  };
  Kind kind = Kind::Os;
  int os_error = 0;            // errno for Kind::Os
  std::size_t utf8_offset = 0;  // first invalid byte for Kind::InvalidUtf8

  bool is_not_found() const { return kind == Kind::Os && os_error == ENOENT; }
  // The system's text with " (os error N)", or the fixed text of the kind.
  std::string text() const;
};

// The whole content of a regular file of at most kSmallFileLimit bytes.
std::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& path);
// The same, and the bytes must be UTF-8.
std::expected<std::string, SmallFileError> read_small_text_file(const std::filesystem::path& path);

}  // namespace quarn_store
