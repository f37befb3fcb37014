#include <bit>

#include "engine/shaping.hpp"

namespace zeph::text::engine {

namespace {
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
}  // namespace

bool operator==(const ShapingStyle& a, const ShapingStyle& b) {
  return a.families == b.families && bits(a.weight) == bits(b.weight) && bits(a.width) == bits(b.width) &&
         a.style == b.style && a.features == b.features && bits(a.letter_spacing) == bits(b.letter_spacing) &&
         bits(a.font_size) == bits(b.font_size);
}

bool operator==(const ShapingRequest& a, const ShapingRequest& b) {
  return a.text == b.text && bits(a.font_size) == bits(b.font_size) && a.ranges == b.ranges &&
         a.inline_boxes.size() == b.inline_boxes.size() &&
         std::equal(a.inline_boxes.begin(), a.inline_boxes.end(), b.inline_boxes.begin(), [](const InlineBox& x, const InlineBox& y) {
           return x.id == y.id && x.index == y.index && bits(x.width) == bits(y.width) && bits(x.height) == bits(y.height);
         });
}

std::size_t ShapingKeyHash::operator()(const ShapingKey& key) const {
  std::size_t seed = std::hash<std::string>{}(key.text) ^ bits(key.font_size);
  auto mix = [&](std::uint64_t value) { seed ^= std::hash<std::uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  for (const StyledRange& range : key.ranges) {
    mix(range.start);
    mix(range.end);
    mix(range.brush.source_run);
    for (const auto& family : range.style.families) mix(std::hash<std::string>{}(family));
    mix((std::uint64_t{bits(range.style.weight)} << 32) | bits(range.style.width));
    mix((std::uint64_t{bits(range.style.letter_spacing)} << 32) | bits(range.style.font_size));
    mix(static_cast<std::uint64_t>(range.style.style));
    for (const auto& feature : range.style.features) mix((std::uint64_t{feature.tag} << 32) | feature.value);
  }
  for (const InlineBox& box : key.inline_boxes) {
    mix(box.id);
    mix(box.index);
    mix((std::uint64_t{bits(box.width)} << 32) | bits(box.height));
  }
  return seed;
}

ShapedText::ShapedText(std::shared_ptr<const std::vector<Run>> runs, std::size_t text_length, std::uint8_t base_level,
                       RunMetrics default_metrics)
    : runs_(std::move(runs)), text_length_(text_length), base_level_(base_level), default_metrics_(default_metrics) {}

const std::vector<Run>& ShapedText::runs() const {
  static const std::vector<Run> none;
  return runs_ ? *runs_ : none;
}

float ShapedText::advance() const {
  float total = 0.0f;
  for (const Run& run : runs()) {
    if (const auto* glyphs = std::get_if<GlyphRun>(&run)) {
      total += glyphs->advance;
    } else {
      total += std::get<InlineBoxRun>(run).box.width;
    }
  }
  return total;
}

}  // namespace zeph::text::engine
