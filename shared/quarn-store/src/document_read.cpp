#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quarn_store/document_file.hpp"
#include "quarn_store/json_library.hpp"
#include "store_internal.hpp"

namespace quarn_store {
namespace detail {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

namespace {

class DocumentReadCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "document"; }
  std::string message(int value) const override {
    switch (static_cast<DocumentReadProblem>(value)) {
      case DocumentReadProblem::NotRegularFile: return "not a regular file";
      case DocumentReadProblem::TooLarge: return "document too large";
    }
    return "unreadable document";
  }
  // The kinds these stand for, as logs and messages name them.
  std::error_condition default_error_condition(int value) const noexcept override {
    return static_cast<DocumentReadProblem>(value) == DocumentReadProblem::TooLarge
               ? std::make_error_condition(std::errc::file_too_large)
               : std::make_error_condition(std::errc::invalid_argument);
  }
};

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

std::error_code make_error_code(DocumentReadProblem problem) {
  static const DocumentReadCategory category;
  return std::error_code(static_cast<int>(problem), category);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::error_code& error) {
  // Non-blocking: a named pipe in a document's place answers at once
  // instead of holding the reader, and the document's lock, for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = last_error();
    return std::nullopt;
  }
  const FdCloser closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = last_error();
    return std::nullopt;
  }
  // Only a regular file is a document: a device such as /dev/zero never
  // ends, and a directory is no value either.
  if (S_ISDIR(status.st_mode)) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = make_error_code(DocumentReadProblem::NotRegularFile);
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(status.st_size) > kDocumentSizeLimit) {
    error = make_error_code(DocumentReadProblem::TooLarge);
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[16384];
  // Never more than the limit plus one byte, also from a file that grows
  // while it is read or claims a size of zero.
  while (content.size() <= kDocumentSizeLimit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  if (content.size() > kDocumentSizeLimit) {
    error = make_error_code(DocumentReadProblem::TooLarge);
    return std::nullopt;
  }
  error.clear();
  return content;
}

}  // namespace detail

std::filesystem::path document_path(const std::filesystem::path& directory, std::string_view key) {
  return directory / (std::string(key) + ".json");
}

DocumentRead read_document_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::optional<std::string> content = detail::read_whole_file(path, error);
  if (!content) {
    if (error == std::errc::no_such_file_or_directory) return DocumentRead{DocumentRead::Kind::Absent, {}, {}};
    return DocumentRead{DocumentRead::Kind::Failed, {}, io_error("failed to read " + path.string(), error)};
  }
  auto parsed = parse_json(*content);
  if (!parsed) return DocumentRead{DocumentRead::Kind::Malformed, {}, {}};
  return DocumentRead{DocumentRead::Kind::Present, std::move(*parsed), {}};
}

std::string serialize_document(const Json& value) { return to_json_text(value); }

std::optional<std::string> read_document_bytes(const std::filesystem::path& path) {
  std::error_code error;
  return detail::read_whole_file(path, error);
}

}  // namespace quarn_store
