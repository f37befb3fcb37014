#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vorna_elf_signature/elf.hpp"
#include "vorna_elf_signature/io.hpp"

// The file digest and the signed message of a signed file.
namespace vorna_elf_signature::digest {

// Names the signature scheme and its version; shared with the signing side.
inline constexpr std::string_view kDomainLabel = "vorna-elf-signature-v1";
static_assert(kDomainLabel.size() == 22);

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the file's first `file_size` bytes, leaving `leave_out` out.
[[nodiscard]] std::expected<Digest, IoError> digest_file(int fd, std::uint64_t file_size,
                                                         std::optional<elf::SectionRange> leave_out);

// The label, a NUL byte, the file size, the section's offset and size (each
// 64-bit little-endian), the attribute block and the digest.
[[nodiscard]] std::string domain(std::uint64_t file_size, elf::SectionRange section, std::string_view attribute_block,
                                 const Digest& digest);

}  // namespace vorna_elf_signature::digest
