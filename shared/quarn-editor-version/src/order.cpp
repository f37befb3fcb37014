#include "quarn_editor_version/editor_version.hpp"

namespace quarn_editor_version {

std::weak_ordering compare_versions(std::string_view a, std::string_view b) {
  auto version_a = parse_version(a);
  auto version_b = parse_version(b);
  if (version_a && version_b) {
    // Newest first: the greater version is "less". The numbers come from
    // digit runs, so they are never NaN and the order is total.
    auto natural = *version_a <=> *version_b;
    if (natural > 0) return std::weak_ordering::less;
    if (natural < 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  if (version_a) return std::weak_ordering::less;
  if (version_b) return std::weak_ordering::greater;
  // char_traits<char> compares as unsigned bytes, a prefix first.
  int bytes = a.compare(b);
  if (bytes < 0) return std::weak_ordering::less;
  if (bytes > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

VersionSortKey version_sort_key(std::string_view text) {
  VersionSortKey key;
  std::uint64_t* slots[] = {&key.major, &key.minor, &key.patch, &key.build};
  std::size_t filled = 0;
  std::uint64_t running = 0;
  bool previous_non_ascii = false;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // A UTF-8 continuation byte belongs to the character before it: one
    // character closes one slot, however many bytes it takes.
    bool continuation = (byte & 0xC0) == 0x80;
    if (continuation && previous_non_ascii) continue;
    previous_non_ascii = byte >= 0x80;
    if (c >= '0' && c <= '9') {
      running = running * 10 + static_cast<std::uint64_t>(c - '0');  // wraps on overflow
      continue;
    }
    if (filled < 4) *slots[filled++] = running;
    bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (key.letter == U' ' && ascii_letter) key.letter = static_cast<char32_t>(c);
    running = 0;
  }
  if (filled < 4) *slots[filled] = running;
  return key;
}

}  // namespace quarn_editor_version
