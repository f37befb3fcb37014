#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zeph/text/engine.hpp"

namespace zeph::text::engine {

struct CodePoint {
  char32_t value = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// A grapheme cluster as a range of code point indices.
struct Grapheme {
  std::size_t first = 0;
  std::size_t last = 0;
  bool emoji = false;
};

struct Analysis {
  std::vector<CodePoint> points;
  // Per code point.
  std::vector<std::uint8_t> levels;
  std::vector<std::int32_t> scripts;
  std::vector<Grapheme> graphemes;
  std::uint8_t base_level = 0;
};

std::vector<CodePoint> decode_text(std::string_view text);
bool is_emoji_cluster(const std::vector<CodePoint>& points, std::size_t first, std::size_t last);
Analysis analyse(std::string_view text);

}  // namespace zeph::text::engine
