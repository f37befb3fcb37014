#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorna_elf_signature/io.hpp"

// Where an ELF64 file keeps its signature record: a section of its own,
// found by name through the section header table.
namespace vorna_elf_signature {

inline constexpr std::string_view kSignatureSectionName = ".vorna.signature";
inline constexpr std::size_t kSignatureSectionSize = 2048;

namespace elf {

// The fields of one 64-byte ELF64 section header that the reader uses.
struct SectionHeader {
  std::uint32_t name = 0;  // offset into the section name table
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
  std::uint32_t info = 0;
  friend bool operator==(const SectionHeader&, const SectionHeader&) = default;
};

// Splits the bytes of a section header table into its headers; the broker
// client owns the splitter and hands it in.
using SectionHeaderCollector = std::vector<SectionHeader> (*)(std::span<const std::uint8_t> table);

struct SectionRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const SectionRange&, const SectionRange&) = default;
};

struct ElfError {
  enum class Kind : std::uint8_t { Io, Structure };
  Kind kind = Kind::Structure;
  std::string message;  // Structure: what is wrong
  IoError io;           // Io
  std::string text() const;
};

// The signature section of the file, or none when it has no such section.
// A file that is not a little-endian ELF64 file, or whose section headers or
// names lie outside it, is a structural error, and so are two signature
// sections or one that is not exactly 2048 bytes of file contents. Where the
// signature section's bytes lie is not checked here: reading them tells.
[[nodiscard]] std::expected<std::optional<SectionRange>, ElfError> parse_elf(int fd, std::uint64_t file_size,
                                                                            SectionHeaderCollector collect);

}  // namespace elf
}  // namespace vorna_elf_signature
