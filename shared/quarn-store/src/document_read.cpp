#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "quarn_store/document_file.hpp"
#include "quarn_store/json_library.hpp"
#include "store_internal.hpp"

namespace quarn_store {
namespace detail {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::error_code& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = last_error();
    return std::nullopt;
  }
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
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

}  // namespace quarn_store
