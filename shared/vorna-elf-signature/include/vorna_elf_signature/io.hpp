#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

// Positioned reads of a file given by a descriptor that belongs to someone
// else: the descriptor's file position never moves and it is never closed.
namespace vorna_elf_signature {

struct IoError {
  enum class Kind : std::uint8_t {
    Os,         // the read failed; `error_number` says why
    EndOfFile,  // the file ended before the bytes asked for
    Overflow,   // the range does not fit a file offset
  };
  Kind kind = Kind::Os;
  int error_number = 0;
  std::string text() const;
};

// Fills `out` from `offset` on, continuing after short reads and repeating
// reads a signal interrupted.
[[nodiscard]] std::expected<void, IoError> read_exactly_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);

}  // namespace vorna_elf_signature
