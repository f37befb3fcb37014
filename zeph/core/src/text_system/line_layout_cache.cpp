// The window's two-frame cache of laid-out text: lookups, restyled hits,
// carrying entries over, the end of a frame and rolling a frame back.

#include "zeph/text_system/line_layout_cache.hpp"

#include <bit>
#include <shared_mutex>
#include <unordered_set>

#include "foundation/panic.hpp"
#include "zeph/platform/text_system.hpp"
#include "zeph/style/text_style.hpp"
#include "zeph/text_system/document_validation.hpp"
#include "zeph/window/device.hpp"

namespace zeph::text_system {

namespace {

// Keys are the request as bytes: equal keys mean equal requests, floats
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
  void color(const style::Color& color) {
    f32(color.h);
    f32(color.s);
    f32(color.l);
    f32(color.a);
  }
  void optional_color(const std::optional<style::Color>& value) {
    u64(value.has_value());
    if (value) color(*value);
  }
  std::string take() { return std::move(key_); }

 private:
  std::string key_;
};

void write_line(KeyWriter& key, const text::ValidatedDocument& document) {
  key.text(document.text);
  key.f32(document.font_size);
  key.u64(document.runs.size());
  for (const text::DocumentRun& run : document.runs) {
    key.u64(run.length);
    const FontDescriptor& font = run.shaping.font;
    key.text(font.family);
    key.u64(font.features.size());
    for (const FontFeature& feature : font.features) key.u64((std::uint64_t{feature.tag} << 32) | feature.value);
    key.u64(font.fallbacks.has_value());
    if (font.fallbacks) {
      key.u64(font.fallbacks->size());
      for (const auto& family : *font.fallbacks) key.text(family);
    }
    key.f32(font.weight);
    key.f32(font.width);
    key.u64(static_cast<std::uint64_t>(font.style));
    key.f32(run.shaping.letter_spacing);
  }
}

void write_options(KeyWriter& key, const text::ValidatedDocument& document) {
  key.u64(static_cast<std::uint64_t>(document.direction));
  key.u64(document.bidi_mode);
  key.u64(document.alignment);
  key.u64(document.wrap.mode);
  key.u64(document.wrap.line_count);
  key.optional_f32(document.wrap.width);
  key.u64(document.fixed_line_width);
  key.f32(document.line_width);
}

bool default_options(const text::ValidatedDocument& document) {
  return document.direction == text::TextDirection::Automatic && document.bidi_mode == 0 && document.alignment == 0 &&
         document.wrap.mode == 0 && document.wrap.line_count == 0 && !document.wrap.width &&
         !document.fixed_line_width && document.line_width == 0.0f;
}

std::string inline_key(const text::ValidatedInlineDocument& request) {
  KeyWriter key;
  write_line(key, request.document);
  write_options(key, request.document);
  // Inline documents are not restyled on a hit: their paint is keyed too.
  for (const text::DocumentRun& run : request.document.runs) {
    key.color(run.paint.color);
    key.optional_color(run.paint.background);
    key.u64(run.paint.underline.has_value());
    if (run.paint.underline) {
      key.f32(run.paint.underline->thickness);
      key.optional_color(run.paint.underline->color);
      key.u64(run.paint.underline->wavy);
    }
    key.u64(run.paint.strikethrough.has_value());
    if (run.paint.strikethrough) {
      key.f32(run.paint.strikethrough->thickness);
      key.optional_color(run.paint.strikethrough->color);
    }
  }
  key.u64(request.inline_boxes.size());
  for (const auto& box : request.inline_boxes) {
    key.u64(box.id);
    key.u64(box.index);
    key.f32(box.width);
    key.f32(box.height);
  }
  key.u64(request.extra_ranges.size());
  for (const auto& range : request.extra_ranges) {
    key.u64(range.start);
    key.u64(range.end);
    key.u64(range.payload);
  }
  key.u64(request.direction_spans.size());
  for (const auto& span : request.direction_spans) {
    key.u64(span.start);
    key.u64(span.end);
    key.u64((std::uint64_t{static_cast<std::uint8_t>(span.direction)} << 8) | span.mode);
  }
  key.optional_f32(request.line_height);
  return key.take();
}

// Text colours carry their hue in degrees: hues compare as angles.
bool same_color(const style::Color& a, const style::Color& b) {
  return window::hue_to_turns(a.h) == window::hue_to_turns(b.h) && a.s == b.s && a.l == b.l && a.a == b.a;
}

bool same_optional_color(const std::optional<style::Color>& a, const std::optional<style::Color>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_color(*a, *b);
}

bool same_paint(const text::RunPaint& a, const text::RunPaint& b) {
  if (!same_color(a.color, b.color) || !same_optional_color(a.background, b.background)) return false;
  if (a.underline.has_value() != b.underline.has_value()) return false;
  if (a.underline && (a.underline->thickness != b.underline->thickness || a.underline->wavy != b.underline->wavy ||
                      !same_optional_color(a.underline->color, b.underline->color))) {
    return false;
  }
  if (a.strikethrough.has_value() != b.strikethrough.has_value()) return false;
  return !a.strikethrough || (a.strikethrough->thickness == b.strikethrough->thickness &&
                              same_optional_color(a.strikethrough->color, b.strikethrough->color));
}

// The cached layout when every run paints as the request asks; otherwise a
// copy with the request's paint styles. The cached entry never changes.
std::shared_ptr<const text::LineRunLayout> restyled(std::shared_ptr<const text::LineRunLayout> cached,
                                                   const std::vector<text::DocumentRun>& runs) {
  bool same = true;
  for (const text::GlyphRunFragment& run : cached->runs) {
    if (run.source_run < runs.size() && !same_paint(run.paint, runs[run.source_run].paint)) {
      same = false;
      break;
    }
  }
  if (same) return cached;
  auto copy = std::make_shared<text::LineRunLayout>(*cached);
  for (text::GlyphRunFragment& run : copy->runs) {
    if (run.source_run < runs.size()) run.paint = runs[run.source_run].paint;
  }
  return copy;
}

text::ValidatedDocument line_document(std::string_view text, float font_size, std::span<const TextRun> runs) {
  text::ValidatedDocument document;
  document.text = std::string(text);
  document.font_size = font_size;
  document.runs.assign(runs.begin(), runs.end());
  return validate_document(std::move(document));
}

}  // namespace

void LineLayoutCache::FrameLayouts::clear() {
  lines.map.clear();
  lines.used.clear();
  documents.map.clear();
  documents.used.clear();
  inline_documents.map.clear();
  inline_documents.used.clear();
}

LineLayoutCache::LineLayoutCache(std::shared_ptr<platform::PlatformTextSystem> backend) : backend_(std::move(backend)) {}

LineLayoutCache::~LineLayoutCache() = default;

void LineLayoutCache::check_generation() {
  if (!backend_) foundation::fatal("the window has no text system to lay out text");
  const std::uint64_t generation = backend_->font_generation();
  if (generation == seen_generation_.load()) return;
  // Everything laid out with the old fonts goes. One lock after the other,
  // never both at once.
  {
    std::lock_guard previous(previous_lock_);
    previous_.clear();
  }
  {
    std::unique_lock current(current_lock_);
    current_.clear();
  }
  seen_generation_.store(generation);
}

std::shared_ptr<const text::LineRunLayout> LineLayoutCache::line_entry(const text::ValidatedDocument& document) {
  KeyWriter writer;
  write_line(writer, document);
  const std::string key = writer.take();
  UpgradableReadGuard current(current_lock_);
  if (auto hit = current_.lines.map.find(key); hit != current_.lines.map.end()) {
    ++current_hits_;
    return hit->second.second;
  }
  current.upgrade();
  {
    std::lock_guard previous(previous_lock_);
    if (auto hit = previous_.lines.map.find(key); hit != previous_.lines.map.end()) {
      auto entry = std::move(hit->second);
      previous_.lines.map.erase(hit);
      current_.lines.used.push_back(entry.first);
      auto value = entry.second;
      current_.lines.map.emplace(*entry.first, std::move(entry));
      ++previous_hits_;
      return value;
    }
  }
  // Laid out under the write lock, so one line is never laid out twice at
  // once.
  auto value = std::make_shared<const text::LineRunLayout>(backend_->layout_document(document));
  ++layouts_;
  auto shared_key = std::make_shared<const std::string>(key);
  current_.lines.used.push_back(shared_key);
  current_.lines.map.emplace(*shared_key, std::pair{shared_key, value});
  return value;
}

template <class Value, class Make>
Value LineLayoutCache::shared_entry(Kind<Value> FrameLayouts::*kind, std::string key, Make&& make) {
  {
    UpgradableReadGuard current(current_lock_);
    Kind<Value>& now = current_.*kind;
    if (auto hit = now.map.find(key); hit != now.map.end()) {
      ++current_hits_;
      return hit->second.second;
    }
    std::pair<std::shared_ptr<const std::string>, Value> entry;
    {
      std::lock_guard previous(previous_lock_);
      Kind<Value>& before = previous_.*kind;
      if (auto hit = before.map.find(key); hit != before.map.end()) {
        entry = std::move(hit->second);
        before.map.erase(hit);
      }
    }
    if (entry.first) {
      current.upgrade();
      now.used.push_back(entry.first);
      auto value = entry.second;
      now.map.insert_or_assign(*entry.first, std::move(entry));
      ++previous_hits_;
      return value;
    }
  }
  // Laid out with no lock held: two threads may lay out the same request
  // at once, and the later insert wins.
  Value value = make();
  ++layouts_;
  auto shared_key = std::make_shared<const std::string>(std::move(key));
  std::unique_lock current(current_lock_);
  Kind<Value>& now = current_.*kind;
  now.used.push_back(shared_key);
  now.map.erase(*shared_key);
  now.map.emplace(*shared_key, std::pair{shared_key, value});
  return value;
}

std::shared_ptr<const text::LineRunLayout> LineLayoutCache::document_entry(const text::ValidatedDocument& document) {
  KeyWriter writer;
  write_line(writer, document);
  write_options(writer, document);
  return shared_entry(&FrameLayouts::documents, writer.take(), [&] {
    if (default_options(document) && document.text.find('\n') == std::string::npos) return line_entry(document);
    return std::make_shared<const text::LineRunLayout>(backend_->layout_document(document));
  });
}

std::shared_ptr<const text::LineRunLayout> LineLayoutCache::layout_line(std::string_view text, float font_size,
                                                                        std::span<const TextRun> runs) {
  check_generation();
  const text::ValidatedDocument document = line_document(text, font_size, runs);
  return restyled(line_entry(document), document.runs);
}

std::shared_ptr<const text::LineRunLayout> LineLayoutCache::layout_document(text::ValidatedDocument request) {
  check_generation();
  const text::ValidatedDocument document = validate_document(std::move(request));
  return restyled(document_entry(document), document.runs);
}

std::shared_ptr<const text::PositionedTextLayout> LineLayoutCache::layout_inline_document(
    text::ValidatedInlineDocument request) {
  check_generation();
  const text::ValidatedInlineDocument document = validate_inline_document(std::move(request));
  return shared_entry(&FrameLayouts::inline_documents, inline_key(document), [&] {
    return std::make_shared<const text::PositionedTextLayout>(backend_->layout_inline_document(document));
  });
}

LayoutCachePosition LineLayoutCache::position() const {
  std::shared_lock read(current_lock_);
  return {current_.lines.used.size(), current_.documents.used.size(), current_.inline_documents.used.size()};
}

namespace {

void carry(auto& from_kind, auto& to_kind, std::size_t from, std::size_t to) {
  to = std::min(to, from_kind.used.size());
  for (std::size_t i = from; i < to; ++i) {
    const auto& key = from_kind.used[i];
    if (auto hit = from_kind.map.find(*key); hit != from_kind.map.end()) {
      to_kind.map.erase(*key);
      to_kind.map.emplace(*hit->second.first, hit->second);
    }
    to_kind.used.push_back(key);
  }
}

template <class Kind>
void truncate(Kind& kind, std::size_t position) {
  if (position >= kind.used.size()) return;
  std::unordered_set<std::string_view> kept;
  for (std::size_t i = 0; i < position; ++i) kept.insert(*kind.used[i]);
  for (std::size_t i = position; i < kind.used.size(); ++i) {
    if (!kept.contains(*kind.used[i])) kind.map.erase(*kind.used[i]);
  }
  kind.used.resize(position);
}

}  // namespace

void LineLayoutCache::carry_over_layouts(const LayoutCachePosition& from, const LayoutCachePosition& to) {
  // The current frame's lock first, as everywhere.
  std::unique_lock current(current_lock_);
  std::lock_guard previous(previous_lock_);
  carry(previous_.lines, current_.lines, from[0], to[0]);
  carry(previous_.documents, current_.documents, from[1], to[1]);
  carry(previous_.inline_documents, current_.inline_documents,
                                                           from[2], to[2]);
}

void LineLayoutCache::end_frame() {
  std::unique_lock current(current_lock_);
  std::lock_guard previous(previous_lock_);
  std::swap(previous_, current_);
  current_.clear();
}

void LineLayoutCache::roll_back_to(const LayoutCachePosition& position) {
  std::unique_lock current(current_lock_);
  truncate(current_.lines, position[0]);
  truncate(current_.documents, position[1]);
  truncate(current_.inline_documents, position[2]);
}

LineLayoutCache::Counters LineLayoutCache::counters() const {
  return {layouts_.load(), current_hits_.load(), previous_hits_.load()};
}

}  // namespace zeph::text_system
