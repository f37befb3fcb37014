#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The 2048-byte signature record: an attribute block and the signature
// entries over the file's signed message. The layout is in the README.
namespace vorna_elf_signature::payload {

inline constexpr std::uint8_t kAlgorithmEcdsaP256Sha256 = 1;
inline constexpr std::uint8_t kAlgorithmRsaPkcs1Sha256 = 2;

struct SignatureEntry {
  std::array<std::uint8_t, 16> key_id{};
  std::uint8_t algorithm = 0;
  std::vector<std::uint8_t> signature;
  friend bool operator==(const SignatureEntry&, const SignatureEntry&) = default;
};

struct Payload {
  // The attributes in block order, names unique.
  std::vector<std::pair<std::string, std::string>> attributes;
  // The attribute block exactly as it stood: it is part of the signed message.
  std::string attribute_block;
  std::vector<SignatureEntry> signatures;

  std::optional<std::string> attribute(std::string_view name) const;
};

struct PayloadError {
  std::string message;
  std::string text() const { return message; }
};

[[nodiscard]] std::expected<Payload, PayloadError> parse(std::span<const std::uint8_t> record);

}  // namespace vorna_elf_signature::payload
