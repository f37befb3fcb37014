#pragma once

// Laid-out texts for the tests: a paragraph behind its source map, and a
// document stacked from such paragraphs the way document layout stacks
// them (split at line feeds).

#include <memory>
#include <string>
#include <vector>

#include "text_fixtures.hpp"
#include "zeph/text/document_layout.hpp"
#include "zeph/text/engine.hpp"
#include "zeph/text/engine_layout.hpp"
#include "zeph/text/paragraph.hpp"
#include "zeph/text/source_map.hpp"

namespace zeph::text::testing {

inline EngineTextSystem& layout_fonts() {
  static auto text = text_system_with({kDejaVu / "DejaVuSans.ttf", kNoto / "NotoSansArabic-Regular.ttf"});
  return *text;
}

inline engine::Paragraph paragraph_of(const std::string& text, const engine::LayoutSettings& settings = {}) {
  engine::ShapingRequest request;
  request.text = text;
  request.font_size = 16.0f;
  engine::ShapingStyle style;
  style.families = {"DejaVu Sans"};
  request.ranges.push_back({0, text.size(), style, engine::Brush{0}});
  auto shaped = engine::shape(layout_fonts(), request);
  if (!shaped) throw std::runtime_error(shaped.error().full_text());
  return engine::Paragraph::layout(*shaped, text, settings);
}

inline std::shared_ptr<const EngineLayout> engine_layout_of(const std::string& text,
                                                            const engine::LayoutSettings& settings = {}) {
  return std::make_shared<const EngineLayout>(paragraph_of(text, settings));
}

struct MappedParagraph {
  std::shared_ptr<const SourceMappedLayout> layout;
  std::shared_ptr<const EngineLayout> inner;
  std::string backend;
};

inline MappedParagraph mapped_of(const std::string& source, const engine::LayoutSettings& settings = {},
                                 TextDirection direction = TextDirection::Automatic, std::uint8_t mode = 0,
                                 const std::vector<DirectionSpan>& spans = {}) {
  BackendText backend = make_backend_text(source, direction, mode, spans);
  auto inner = engine_layout_of(backend.text, settings);
  auto layout = std::make_shared<const SourceMappedLayout>(source.size(), backend.map, inner);
  return {layout, inner, backend.text};
}

// A document of the paragraphs between line feeds (CR LF is one separator).
inline std::shared_ptr<const EngineDocumentLayout> document_of(const std::string& text,
                                                               const engine::LayoutSettings& settings = {}) {
  std::vector<ParagraphLayout> paragraphs;
  std::uint64_t start = 0;
  std::uint64_t lines = 0;
  float block = 0.0f;
  geometry::Size<float> size;
  while (true) {
    const auto feed = text.find('\n', start);
    std::uint64_t end = feed == std::string::npos ? text.size() : feed;
    // A carriage return before the line feed belongs to the separator.
    if (feed != std::string::npos && end > start && text[end - 1] == '\r') --end;
    const std::uint64_t separator_end = feed == std::string::npos ? text.size() : feed + 1;
    auto mapped = mapped_of(text.substr(start, end - start), settings);
    const engine::Paragraph& paragraph = mapped.inner->layout();
    const engine::Line& last = paragraph.lines().back();
    const float w = (last.ascent + last.descent) * 0.25f;
    const auto& visual = mapped.inner->inline_lines().back();
    const bool rtl = (paragraph.base_level() & 1) != 0;
    std::pair<float, float> newline = rtl ? std::pair{visual.origin.x - w, visual.origin.x}
                                          : std::pair{visual.origin.x + visual.size.width, visual.origin.x + visual.size.width + w};
    paragraphs.push_back({mapped.layout, {{start, end}, {end, separator_end}}, lines, newline, block});
    lines += mapped.layout->line_count();
    block += paragraph.height();
    size.width = std::max(size.width, mapped.layout->layout_size().width);
    size.height = block;
    if (feed == std::string::npos) break;
    start = feed + 1;
  }
  std::vector<TextRange> graphemes;
  for (const auto& range : engine::grapheme_ranges(text)) graphemes.push_back({range.start, range.end});
  return std::make_shared<const EngineDocumentLayout>(std::move(paragraphs), std::move(graphemes), size);
}

inline engine::LayoutSettings wrapped_at(float width) {
  engine::LayoutSettings settings;
  settings.wrap.width = width;
  return settings;
}

}  // namespace zeph::text::testing
