#include "foundation/utf8.hpp"

#include <cstdint>

namespace foundation {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The code point of a sequence `valid_utf8_sequence` accepted.
char32_t decode_valid(std::string_view text, std::size_t length) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (length == 1) return lead;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<std::uint8_t>(text[i]) & 0x3F);
  return c;
}

// Copies valid sequences and puts one U+FFFD for each invalid byte, or for
// each maximal invalid subpart.
void append_lossy(std::string& out, std::string_view bytes, bool per_subpart) {
  while (!bytes.empty()) {
    std::size_t bad = 0;
    const std::size_t good = valid_utf8_sequence(bytes, &bad);
    if (good > 0) {
      out.append(bytes.substr(0, good));
      bytes.remove_prefix(good);
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(per_subpart ? bad : 1);
    }
  }
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t valid_utf8_sequence(std::string_view text, std::size_t* invalid_length) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  // The second byte's range is narrower after some leads: that is what rules
  // out overlong forms, surrogates and values past U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *invalid_length = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= text.size()) break;
    const std::uint8_t c = b(i);
    const std::uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (c < lo || c > hi) break;
  }
  if (i == need + 1) return need + 1;
  *invalid_length = i;
  return 0;
}

std::size_t invalid_utf8_offset(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t good = valid_utf8_sequence(bytes.substr(pos), &bad);
    if (good == 0) return pos;
    pos += good;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) {
  return invalid_utf8_offset(bytes) == std::string_view::npos;
}

void append_lossy_utf8_per_subpart(std::string& out, std::string_view bytes) {
  append_lossy(out, bytes, /*per_subpart=*/true);
}

std::string lossy_utf8_per_byte(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy(out, bytes, /*per_subpart=*/false);
  return out;
}

std::string lossy_utf8_per_subpart_unmoved(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);  // every byte replaced by a three-byte U+FFFD
  append_lossy_utf8_per_subpart(out, bytes);
  return out;
}

std::string lossy_utf8_per_subpart(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy_utf8_per_subpart(out, bytes);
  return out;
}

Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
  std::size_t bad = 0;
  const std::string_view rest = text.substr(pos);
  const std::size_t good = valid_utf8_sequence(rest, &bad);
  if (good == 0) return {0xFFFD, 1};
  return {decode_valid(rest, good), good};
}

std::vector<char32_t> code_points_per_byte(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_at(text, pos);
    out.push_back(c.code_point);
    pos += c.length;
  }
  return out;
}

std::vector<char32_t> code_points_per_subpart(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t bad = 0;
    const std::size_t good = valid_utf8_sequence(text, &bad);
    out.push_back(good > 0 ? decode_valid(text, good) : 0xFFFD);
    text.remove_prefix(good > 0 ? good : bad);
  }
  return out;
}

std::string_view utf8_prefix_within(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace foundation
