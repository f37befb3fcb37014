#include "vorna_elf_signature/digest.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "foundation/hex.hpp"
#include "quarn_download_integrity/digest.hpp"

namespace vorna_elf_signature::digest {

namespace {

// Large reads keep the system-call count small next to the hashing itself.
constexpr std::size_t kReadSize = 1u << 20;

void append_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace

std::expected<Digest, IoError> digest_file(int fd, std::uint64_t file_size, std::optional<elf::SectionRange> leave_out) {
  auto hasher = quarn_download_integrity::digest::Digest::start("sha256");
  if (!hasher) return std::unexpected(IoError{IoError::Kind::Os, ENOSYS});
  std::vector<std::uint8_t> buffer(kReadSize);
  auto hash_range = [&](std::uint64_t from, std::uint64_t to) -> std::expected<void, IoError> {
    while (from < to) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, buffer.size()));
      auto read = read_exactly_at(fd, std::span(buffer.data(), length), from);
      if (!read) return read;
      hasher->update(std::span<const std::uint8_t>(buffer.data(), length));
      from += length;
    }
    return {};
  };
  std::uint64_t skip_from = file_size;
  std::uint64_t skip_to = file_size;
  if (leave_out) {
    skip_from = std::min(leave_out->offset, file_size);
    skip_to = leave_out->size > file_size - skip_from ? file_size : skip_from + leave_out->size;
  }
  if (auto hashed = hash_range(0, skip_from); !hashed) return std::unexpected(hashed.error());
  if (auto hashed = hash_range(skip_to, file_size); !hashed) return std::unexpected(hashed.error());
  const auto bytes = foundation::hex_decode(hasher->finish());
  Digest digest{};
  if (!bytes || bytes->size() != digest.size()) return std::unexpected(IoError{IoError::Kind::Os, EIO});
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

std::string domain(std::uint64_t file_size, elf::SectionRange section, std::string_view attribute_block,
                   const Digest& digest) {
  std::string message(kDomainLabel);
  message += '\0';
  append_u64(message, file_size);
  append_u64(message, section.offset);
  append_u64(message, section.size);
  message.append(attribute_block);
  message.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return message;
}

}  // namespace vorna_elf_signature::digest
