// Laying out one paragraph: marks and the source map, backend runs, the
// paragraph cache, shaping (through the shaping cache), line breaking, and
// the glyph runs turned into fragments whose faces are interned as FontIds.

#include "document/paragraph_layout.hpp"

#include <bit>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "state.hpp"
#include "zeph/text/engine.hpp"
#include "zeph/text/engine_layout.hpp"
#include "zeph/text/paragraph.hpp"
#include "zeph/text/source_map.hpp"

namespace zeph::text::document {

using text_system::TextError;
using text_system::TextErrorKind;

namespace {

TextError layout_error(std::string message) { return TextError{TextErrorKind::Layout, std::move(message), {}}; }

bool on_char_boundary(std::string_view text, std::uint64_t index) {
  if (index > text.size()) return false;
  if (index == text.size()) return true;
  return (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

// The complete request as bytes: equal keys mean equal requests, floats
// compared by their bit patterns.
class KeyWriter {
 public:
  void u64(std::uint64_t value) { key_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void f32(float value) { u64(std::bit_cast<std::uint32_t>(value)); }
  void text(std::string_view value) {
    u64(value.size());
    key_.append(value);
  }
  void optional_f32(const std::optional<float>& value) {
    u64(value.has_value());
    if (value) f32(*value);
  }
  std::string take() { return std::move(key_); }

 private:
  std::string key_;
};

engine::ShapingStyle shaping_style_of(const RunShaping& shaping) {
  engine::ShapingStyle style;
  style.families.push_back(shaping.font.family);
  if (shaping.font.fallbacks) {
    style.families.insert(style.families.end(), shaping.font.fallbacks->begin(), shaping.font.fallbacks->end());
  }
  style.weight = shaping.font.weight;
  style.width = shaping.font.width;
  style.style = shaping.font.style;
  style.features = shaping.font.features;
  style.letter_spacing = shaping.letter_spacing;
  return style;
}

void write_style(KeyWriter& key, const engine::ShapingStyle& style) {
  key.u64(style.families.size());
  for (const auto& family : style.families) key.text(family);
  key.f32(style.weight);
  key.f32(style.width);
  key.u64(static_cast<std::uint64_t>(style.style));
  key.u64(style.features.size());
  for (const auto& feature : style.features) key.u64((std::uint64_t{feature.tag} << 32) | feature.value);
  key.f32(style.letter_spacing);
  key.f32(style.font_size);
}

engine::LayoutSettings settings_of(const ParagraphRequest& request) {
  const ValidatedDocument& document = request.document;
  engine::LayoutSettings settings;
  settings.wrap.mode = document.wrap.mode;
  settings.wrap.line_count = document.wrap.line_count;
  // Without a width every mode breaks at forced breaks only; no width is
  // also what keeps alignment inside the widest line.
  settings.wrap.width = document.wrap.width;
  if (!document.wrap.width) settings.wrap.mode = 2;
  settings.alignment = static_cast<engine::Alignment>(document.alignment <= 5 ? document.alignment : 0);
  settings.fixed_line_width = document.fixed_line_width;
  settings.line_width = document.line_width;
  settings.line_height = request.line_height;
  return settings;
}

// Interns each shaped run's face once per paragraph.
class FontInterner {
 public:
  explicit FontInterner(EngineTextSystem& text_system) : text_system_(text_system) {}

  struct Interned {
    text_system::FontId id;
    bool color = false;
  };

  std::expected<Interned, TextError> of(std::size_t run, const engine::GlyphRun& glyphs) {
    if (auto found = by_run_.find(run); found != by_run_.end()) return found->second;
    auto id = text_system_.intern(glyphs.face);
    if (!id) return std::unexpected(id.error());
    EngineTextSystem::State& state = engine::StateAccess::of(text_system_);
    std::shared_lock read(state.store.lock());
    const StoredFace* stored = state.store.find(*id);
    if (stored == nullptr) return std::unexpected(layout_error("canonical font missing after interning"));
    Interned interned{*id, stored->is_color_font};
    by_run_.emplace(run, interned);
    return interned;
  }

 private:
  EngineTextSystem& text_system_;
  std::unordered_map<std::size_t, Interned> by_run_;
};

}  // namespace

std::expected<std::shared_ptr<const ParagraphResult>, TextError> layout_paragraph(EngineTextSystem& text_system,
                                                                                   const ParagraphRequest& request) {
  EngineTextSystem::State& state = engine::StateAccess::of(text_system);
  const ValidatedDocument& document = request.document;

  // Marks and the source map.
  BackendText backend = make_backend_text(request.text, document.direction, document.bidi_mode, request.direction_spans);

  // Backend runs: each backend character takes the run of the source byte it
  // maps to, so inserted controls take the style at their insertion point.
  std::vector<std::uint64_t> run_ends;
  std::uint64_t end = 0;
  for (const ParagraphRun& run : request.runs) run_ends.push_back(end += run.length);
  std::vector<engine::StyledRange> ranges;
  std::vector<std::size_t> backend_run_source;
  for (std::size_t at = 0; at < backend.text.size();) {
    std::size_t next = at + 1;
    while (next < backend.text.size() && !on_char_boundary(backend.text, next)) ++next;
    const std::uint64_t source = backend.map.b2s(at);
    std::size_t run = static_cast<std::size_t>(std::upper_bound(run_ends.begin(), run_ends.end(), source) - run_ends.begin());
    if (run >= request.runs.size()) run = request.runs.empty() ? 0 : request.runs.size() - 1;
    if (!ranges.empty() && backend_run_source.back() == run) {
      ranges.back().end = next;
    } else {
      engine::StyledRange range;
      range.start = at;
      range.end = next;
      if (!request.runs.empty()) range.style = shaping_style_of(document.runs[request.runs[run].document_run].shaping);
      range.brush = engine::Brush{backend_run_source.size()};
      ranges.push_back(std::move(range));
      backend_run_source.push_back(run);
    }
    at = next;
  }
  if (ranges.empty() && !request.runs.empty()) {
    // An empty paragraph still measures with its run's font.
    engine::StyledRange range;
    range.style = shaping_style_of(document.runs[request.runs.front().document_run].shaping);
    ranges.push_back(std::move(range));
    backend_run_source.push_back(0);
  }

  std::vector<engine::InlineBox> boxes;
  for (const InlineBoxRequest& box : request.inline_boxes) {
    const std::uint64_t index = backend.map.s2b(box.index);
    if (!on_char_boundary(backend.text, index) || !on_char_boundary(request.text, box.index)) {
      return std::unexpected(layout_error("inline box index does not align with the input text"));
    }
    boxes.push_back({box.id, static_cast<std::size_t>(index), box.width, box.height});
  }

  const engine::LayoutSettings settings = settings_of(request);

  // The backend text and its source map follow from the source text, the
  // direction, the mode and the spans, so those stand for both in the key.
  KeyWriter key;
  key.text(request.text);
  key.u64(static_cast<std::uint64_t>(document.direction));
  key.u64(document.bidi_mode);
  key.u64(request.direction_spans.size());
  for (const DirectionSpan& span : request.direction_spans) {
    key.u64(span.start);
    key.u64(span.end);
    key.u64((std::uint64_t{static_cast<std::uint8_t>(span.direction)} << 8) | span.mode);
  }
  key.u64(ranges.size());
  for (const engine::StyledRange& range : ranges) {
    key.u64(range.start);
    key.u64(range.end);
    write_style(key, range.style);
  }
  key.u64(boxes.size());
  for (const engine::InlineBox& box : boxes) {
    key.u64(box.id);
    key.u64(box.index);
    key.f32(box.width);
    key.f32(box.height);
  }
  key.f32(document.font_size);
  key.u64(settings.wrap.mode);
  key.u64(settings.wrap.line_count);
  key.optional_f32(settings.wrap.width);
  key.u64(static_cast<std::uint64_t>(settings.alignment));
  key.u64(settings.fixed_line_width);
  key.f32(settings.line_width);
  key.optional_f32(settings.line_height);
  std::string cache_key = key.take();
  {
    std::lock_guard guard(state.paragraph_cache_mutex);
    if (const auto* hit = state.paragraph_cache.find(cache_key)) return *hit;
  }

  engine::ShapingRequest shaping;
  shaping.text = backend.text;
  shaping.font_size = document.font_size;
  shaping.ranges = ranges;
  shaping.inline_boxes = boxes;
  auto shaped = engine::shape(text_system, shaping);
  if (!shaped) return std::unexpected(shaped.error());

  state.line_breaks.fetch_add(1, std::memory_order_relaxed);
  engine::Paragraph paragraph = engine::Paragraph::layout(*shaped, backend.text, settings);
  if (paragraph.lines().empty()) return std::unexpected(layout_error("the engine produced no line"));

  auto result = std::make_shared<ParagraphResult>();
  result->rtl = (paragraph.base_level() & 1) != 0;
  FontInterner interner(text_system);
  bool any_glyphs = false;
  for (const engine::Line& line : paragraph.lines()) {
    VisualLineSpan span;
    span.start = backend.map.b2s(line.text_start);
    span.end = backend.map.b2s(line.text_end);
    span.first_run = result->runs.size();
    span.width = line.width;
    span.rtl = (line.base_level & 1) != 0;
    // Right to left, hanging white space sits before the line's content.
    span.x_offset = span.rtl ? -(line.advance - line.width) : 0.0f;
    for (const engine::PlacedGlyphRun& placed : line.glyph_runs) {
      const auto& glyphs = std::get<engine::GlyphRun>(shaped->runs()[placed.run]);
      auto font = interner.of(placed.run, glyphs);
      if (!font) return std::unexpected(font.error());
      auto positioned = std::make_shared<std::vector<PositionedGlyph>>();
      positioned->reserve(placed.glyphs.size());
      for (const engine::PositionedGlyph& glyph : placed.glyphs) {
        positioned->push_back({glyph.id, glyph.x - line.x, glyph.y, font->color});
      }
      GlyphRunFragment fragment;
      fragment.source_run = glyphs.brush.source_run < backend_run_source.size() ? backend_run_source[glyphs.brush.source_run] : 0;
      fragment.underline_offset = glyphs.metrics.underline_offset;
      fragment.strikethrough_offset = glyphs.metrics.strikethrough_offset;
      fragment.glyphs = std::move(positioned);
      fragment.font = font->id;
      fragment.font_size = glyphs.font_size;
      fragment.x_start = placed.x_start - line.x;
      fragment.x_end = placed.x_end - line.x;
      result->runs.push_back(std::move(fragment));
      result->ascent = any_glyphs ? std::max(result->ascent, glyphs.metrics.ascent) : glyphs.metrics.ascent;
      result->descent = any_glyphs ? std::max(result->descent, glyphs.metrics.descent) : glyphs.metrics.descent;
      any_glyphs = true;
    }
    for (const engine::PlacedInlineBox& box : line.inline_boxes) {
      result->inline_boxes.push_back({box.id, {box.x, box.y}, {box.width, box.height}});
    }
    span.last_run = result->runs.size();
    result->lines.push_back(span);
  }
  if (!any_glyphs) {
    result->ascent = shaped->default_metrics().ascent;
    result->descent = shaped->default_metrics().descent;
  }
  result->inline_lines = EngineLayout::inline_lines_of(paragraph);
  result->source_length = request.text.size();
  result->size = {paragraph.width(), paragraph.height()};
  auto inner = std::make_shared<const EngineLayout>(std::move(paragraph), result->inline_lines);
  result->laid_out = std::make_shared<const SourceMappedLayout>(request.text.size(), backend.map, std::move(inner));

  std::shared_ptr<const ParagraphResult> shared = std::move(result);
  {
    std::lock_guard guard(state.paragraph_cache_mutex);
    state.paragraph_cache.insert(cache_key, shared);
  }
  return shared;
}

}  // namespace zeph::text::document
