#include "quarn_editor_discovery/text_decoding.hpp"

#include <cstddef>
#include <cstdint>

#include "foundation/utf8.hpp"

namespace quarn_editor_discovery {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool starts_with_bytes(std::string_view bytes, std::string_view mark) {
  return bytes.size() >= mark.size() && bytes.substr(0, mark.size()) == mark;
}

std::uint32_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unit_at = [&](std::size_t index) -> std::uint32_t {
    const std::uint32_t first = byte_at(bytes, index * 2);
    const std::uint32_t second = byte_at(bytes, index * 2 + 1);
    return big_endian ? (first << 8) | second : (second << 8) | first;
  };
  std::size_t index = 0;
  while (index < units) {
    const std::uint32_t unit = unit_at(index++);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (index < units) {
        const std::uint32_t next = unit_at(index);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          ++index;
          foundation::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
          continue;
        }
      }
      // A high surrogate without its partner; the unit after it, if any, is
      // read on its own.
      foundation::append_utf8(out, kReplacement);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      foundation::append_utf8(out, kReplacement);
    } else {
      foundation::append_utf8(out, unit);
    }
  }
  if (bytes.size() % 2 != 0) foundation::append_utf8(out, kReplacement);
  return out;
}

std::string decode_utf32(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 4;
  for (std::size_t index = 0; index < units; ++index) {
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint32_t b = byte_at(bytes, index * 4 + k);
      unit |= big_endian ? b << (8 * (3 - k)) : b << (8 * k);
    }
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    foundation::append_utf8(out, surrogate || unit > 0x10FFFF ? kReplacement : static_cast<char32_t>(unit));
  }
  if (bytes.size() % 4 != 0) foundation::append_utf8(out, kReplacement);
  return out;
}

}  // namespace

std::string decode_text(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(bytes, "\xEF\xBB\xBF"sv)) return foundation::lossy_utf8_per_subpart(bytes.substr(3));
  if (starts_with_bytes(bytes, "\xFF\xFE\x00\x00"sv)) return decode_utf32(bytes.substr(4), false);
  if (starts_with_bytes(bytes, "\x00\x00\xFE\xFF"sv)) return decode_utf32(bytes.substr(4), true);
  if (starts_with_bytes(bytes, "\xFF\xFE"sv)) return decode_utf16(bytes.substr(2), false);
  if (starts_with_bytes(bytes, "\xFE\xFF"sv)) return decode_utf16(bytes.substr(2), true);
  return foundation::lossy_utf8_per_subpart(bytes);
}

}  // namespace quarn_editor_discovery
