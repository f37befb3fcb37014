#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorna_elf_signature/payload.hpp"

// The maker's executable signature record: the trusted signer keys and the
// record format the broker peer check reads.
namespace vorna_elf_signature {

struct TrustedSignerKey {
  std::array<std::uint8_t, 16> key_id{};
  std::vector<std::uint8_t> public_key_der;  // SubjectPublicKeyInfo
  bool revoked = false;
  std::vector<std::string> products;

  // True when the product is one of the key's products; an empty list allows none.
  bool may_sign_product(std::string_view product) const;
};

// The built-in trusted signer keys, parsed from the hexadecimal key table
// that this build carries ("key id hex, DER hex, revoked flag, products",
// one key a line). This build carries no signer keys, so the list is empty.
[[nodiscard]] std::expected<std::vector<TrustedSignerKey>, std::string> builtin_trusted_keys();

// Parses a key table in the format above; exposed so that the parser is
// tested even while the built-in table is empty.
[[nodiscard]] std::expected<std::vector<TrustedSignerKey>, std::string> parse_key_table(std::string_view table);

}  // namespace vorna_elf_signature
