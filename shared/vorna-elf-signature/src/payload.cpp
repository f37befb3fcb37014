#include "vorna_elf_signature/payload.hpp"

#include <algorithm>
#include <cstring>

#include "foundation/utf8.hpp"

namespace vorna_elf_signature::payload {

namespace {

constexpr std::string_view kMagic = "VSIG";
constexpr std::uint8_t kFormatVersion = 1;

std::unexpected<PayloadError> bad(std::string message) { return std::unexpected(PayloadError{std::move(message)}); }

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// "name=value\n" lines: a name of ASCII letters, digits, '-', '_' and '.',
// a value of UTF-8 text without control characters; each name once.
std::expected<std::vector<std::pair<std::string, std::string>>, PayloadError> read_attributes(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> attributes;
  while (!block.empty()) {
    const auto end = block.find('\n');
    if (end == std::string_view::npos) return bad("an attribute line is not terminated");
    const std::string_view line = block.substr(0, end);
    block.remove_prefix(end + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return bad("an attribute has no name");
    const std::string_view name = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (!std::all_of(name.begin(), name.end(), is_name_byte)) return bad("an attribute name holds a character it may not");
    if (!foundation::is_valid_utf8(value) ||
        std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
      return bad("an attribute value is not plain text");
    for (const auto& [known, ignored] : attributes)
      if (known == name) return bad("the attribute " + std::string(name) + " is given twice");
    attributes.emplace_back(std::string(name), std::string(value));
  }
  return attributes;
}

}  // namespace

std::optional<std::string> Payload::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes)
    if (key == name) return value;
  return std::nullopt;
}

std::expected<Payload, PayloadError> parse(std::span<const std::uint8_t> record) {
  const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
  std::size_t at = 0;
  auto take = [&](std::size_t n) -> std::optional<std::string_view> {
    if (n > bytes.size() - at) return std::nullopt;
    auto piece = bytes.substr(at, n);
    at += n;
    return piece;
  };
  auto take_u8 = [&]() -> std::optional<std::uint8_t> {
    auto piece = take(1);
    return piece ? std::optional<std::uint8_t>(static_cast<std::uint8_t>((*piece)[0])) : std::nullopt;
  };
  auto take_u16 = [&]() -> std::optional<std::uint16_t> {
    auto piece = take(2);
    if (!piece) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>((*piece)[0]) |
                                      static_cast<std::uint8_t>((*piece)[1]) << 8);
  };

  if (take(kMagic.size()) != std::optional<std::string_view>(kMagic)) return bad("the signature record has no signature");
  if (take_u8() != std::optional<std::uint8_t>(kFormatVersion)) return bad("unknown signature record version");
  const auto block_length = take_u16();
  if (!block_length) return bad("the signature record ends early");
  const auto block = take(*block_length);
  if (!block) return bad("the attribute block runs past the signature record");
  auto attributes = read_attributes(*block);
  if (!attributes) return std::unexpected(attributes.error());

  Payload payload{std::move(*attributes), std::string(*block), {}};
  const auto count = take_u8();
  if (!count) return bad("the signature record ends early");
  for (unsigned i = 0; i < *count; ++i) {
    SignatureEntry entry;
    const auto key_id = take(entry.key_id.size());
    const auto algorithm = take_u8();
    const auto length = take_u16();
    if (!key_id || !algorithm || !length) return bad("a signature entry runs past the signature record");
    if (*length == 0) return bad("a signature entry is empty");
    const auto signature = take(*length);
    if (!signature) return bad("a signature entry runs past the signature record");
    std::memcpy(entry.key_id.data(), key_id->data(), entry.key_id.size());
    entry.algorithm = *algorithm;
    entry.signature.assign(signature->begin(), signature->end());
    payload.signatures.push_back(std::move(entry));
  }
  // Nothing may hide after the entries: the rest is zero filling.
  if (bytes.find_first_not_of('\0', at) != std::string_view::npos)
    return bad("the signature record holds bytes after its entries");
  return payload;
}

}  // namespace vorna_elf_signature::payload
