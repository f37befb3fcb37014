#include "vorna_elf_signature/keys.hpp"

#include <algorithm>
#include <sstream>

#include "foundation/hex.hpp"

namespace vorna_elf_signature {

namespace {

// The trusted signer keys of this build. Empty: no signer keys are shipped.
constexpr std::string_view kBuiltinKeyTable = "";

}  // namespace

bool TrustedSignerKey::may_sign_product(std::string_view product) const {
  return std::find(products.begin(), products.end(), product) != products.end();
}

std::expected<std::vector<TrustedSignerKey>, std::string> parse_key_table(std::string_view table) {
  std::vector<TrustedSignerKey> keys;
  std::istringstream lines{std::string(table)};
  std::size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string id_hex, der_hex, revoked, products;
    fields >> id_hex >> der_hex >> revoked;
    std::getline(fields, products);
    auto id = foundation::hex_decode(id_hex);
    auto der = foundation::hex_decode(der_hex);
    if (!id || id->size() != 16 || !der || der->empty() || (revoked != "0" && revoked != "1"))
      return std::unexpected("malformed trusted key on line " + std::to_string(number));
    TrustedSignerKey key;
    std::copy(id->begin(), id->end(), key.key_id.begin());
    key.public_key_der = std::move(*der);
    key.revoked = revoked == "1";
    std::istringstream names(products);
    for (std::string name; names >> name;) key.products.push_back(name);
    keys.push_back(std::move(key));
  }
  return keys;
}

std::expected<std::vector<TrustedSignerKey>, std::string> builtin_trusted_keys() {
  return parse_key_table(kBuiltinKeyTable);
}

}  // namespace vorna_elf_signature
