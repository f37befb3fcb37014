#include "vorna_elf_signature/io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace vorna_elf_signature {

std::string IoError::text() const {
  switch (kind) {
    case Kind::Os: return std::strerror(error_number);
    case Kind::EndOfFile: return "the file ended early";
    case Kind::Overflow: return "the offset lies beyond the largest file offset";
  }
  return "read failed";
}

std::expected<void, IoError> read_exactly_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kMaxOffset || out.size() > kMaxOffset - offset) return std::unexpected(IoError{IoError::Kind::Overflow, 0});
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError{IoError::Kind::Os, errno});
    if (n == 0) return std::unexpected(IoError{IoError::Kind::EndOfFile, 0});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vorna_elf_signature
