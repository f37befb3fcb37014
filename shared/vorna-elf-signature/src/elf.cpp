#include "vorna_elf_signature/elf.hpp"

#include <cstring>

namespace vorna_elf_signature::elf {

namespace {

constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kSectionHeaderSize = 64;
// Generous for any real executable, and it bounds what a hostile file can
// make the reader allocate.
constexpr std::uint64_t kMaxSections = 1u << 20;
constexpr std::uint64_t kMaxNameTable = 16u << 20;
constexpr std::uint32_t kStringTableType = 3;
constexpr std::uint32_t kNoBitsType = 8;
constexpr std::uint16_t kExtendedIndex = 0xFFFF;

std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint64_t u64_at(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::unexpected<ElfError> structure(std::string message) {
  return std::unexpected(ElfError{ElfError::Kind::Structure, std::move(message), {}});
}

std::unexpected<ElfError> io(IoError error) { return std::unexpected(ElfError{ElfError::Kind::Io, {}, error}); }

bool lies_within(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

}  // namespace

std::string ElfError::text() const { return kind == Kind::Io ? io.text() : message; }

std::expected<std::optional<SectionRange>, ElfError> parse_elf(int fd, std::uint64_t file_size,
                                                              SectionHeaderCollector collect) {
  if (file_size < kHeaderSize) return structure("the file is too small for an ELF header");
  std::uint8_t header[kHeaderSize];
  if (auto read = read_exactly_at(fd, header, 0); !read) return io(read.error());
  if (std::memcmp(header, "\x7F" "ELF", 4) != 0) return structure("not an ELF file");
  if (header[4] != 2) return structure("not a 64-bit ELF file");
  if (header[5] != 1) return structure("not a little-endian ELF file");
  if (header[6] != 1) return structure("unknown ELF version");

  const std::uint64_t table_offset = u64_at(header + 0x28);
  const std::uint16_t entry_size = u16_at(header + 0x3A);
  std::uint64_t count = u16_at(header + 0x3C);
  std::uint32_t names_index = u16_at(header + 0x3E);
  if (table_offset == 0) return std::optional<SectionRange>{};
  if (entry_size != kSectionHeaderSize) return structure("section headers are not 64 bytes");
  if (!lies_within(table_offset, kSectionHeaderSize, file_size))
    return structure("the section header table lies outside the file");

  // Files with many sections keep the real count and name table index in the
  // first section header.
  std::uint8_t first[kSectionHeaderSize];
  if (auto read = read_exactly_at(fd, first, table_offset); !read) return io(read.error());
  const auto first_header = collect(std::span<const std::uint8_t>(first, sizeof first));
  if (first_header.size() != 1) return structure("unreadable first section header");
  if (count == 0) count = first_header[0].size;
  if (names_index == kExtendedIndex) names_index = first_header[0].link;
  if (count == 0) return std::optional<SectionRange>{};
  if (count > kMaxSections) return structure("too many sections");
  if (!lies_within(table_offset, count * kSectionHeaderSize, file_size))
    return structure("the section header table lies outside the file");

  std::vector<std::uint8_t> table(count * kSectionHeaderSize);
  if (auto read = read_exactly_at(fd, table, table_offset); !read) return io(read.error());
  const std::vector<SectionHeader> sections = collect(table);
  if (sections.size() != count) return structure("unreadable section header table");

  if (names_index >= count) return structure("the section name table index is out of range");
  const SectionHeader& names_header = sections[names_index];
  if (names_header.type != kStringTableType) return structure("the section name table is not a string table");
  if (names_header.size > kMaxNameTable) return structure("the section name table is too large");
  if (!lies_within(names_header.offset, names_header.size, file_size))
    return structure("the section name table lies outside the file");
  std::vector<std::uint8_t> names_bytes(names_header.size);
  if (auto read = read_exactly_at(fd, names_bytes, names_header.offset); !read) return io(read.error());
  const std::string_view names(reinterpret_cast<const char*>(names_bytes.data()), names_bytes.size());

  std::optional<SectionRange> found;
  for (const SectionHeader& section : sections) {
    if (section.name >= names.size()) {
      // Header 0 is the null section and often names offset 0 of an empty table.
      if (&section == &sections[0] && section.name == 0) continue;
      return structure("a section name lies outside the section name table");
    }
    const std::string_view rest = names.substr(section.name);
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return structure("a section name is not terminated");
    if (rest.substr(0, end) != kSignatureSectionName) continue;
    if (found) return structure("more than one signature section");
    if (section.type == kNoBitsType) return structure("the signature section holds no file contents");
    if (section.size != kSignatureSectionSize) return structure("the signature section is not 2048 bytes");
    found = SectionRange{section.offset, section.size};
  }
  return found;
}

}  // namespace vorna_elf_signature::elf
