// Line, word and grapheme segmentation with ICU's break iterators over a
// UTF-8 text (their indices are byte offsets), and per-line bidi levels
// with ubidi_setLine.

#include "engine/segmentation.hpp"

#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <memory>

#include "engine/itemize.hpp"
#include "zeph/text/paragraph.hpp"

namespace zeph::text::engine {

namespace {

enum class Kind { Line, Word, Character };

// One iterator of each kind per thread, made once: creating one loads and
// compiles rules, setting a text on it is cheap. An `Iterator` borrows its
// thread's one for its life, so two of one kind are never alive at once
// on one thread.
icu::BreakIterator* thread_iterator(Kind kind) {
  thread_local std::unique_ptr<icu::BreakIterator> line;
  thread_local std::unique_ptr<icu::BreakIterator> word;
  thread_local std::unique_ptr<icu::BreakIterator> character;
  std::unique_ptr<icu::BreakIterator>& slot = kind == Kind::Line ? line : kind == Kind::Word ? word : character;
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale& root = icu::Locale::getRoot();
    slot.reset(kind == Kind::Line   ? icu::BreakIterator::createLineInstance(root, status)
               : kind == Kind::Word ? icu::BreakIterator::createWordInstance(root, status)
                                    : icu::BreakIterator::createCharacterInstance(root, status));
    if (U_FAILURE(status)) slot.reset();
  }
  return slot.get();
}

struct Iterator {
  icu::BreakIterator* iterator = nullptr;
  UText* text = nullptr;
  Iterator(std::string_view utf8, Kind kind) {
    UErrorCode status = U_ZERO_ERROR;
    text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_FAILURE(status)) {
      text = nullptr;
      return;
    }
    iterator = thread_iterator(kind);
    if (iterator == nullptr) return;
    iterator->setText(text, status);
    if (U_FAILURE(status)) iterator = nullptr;
  }
  ~Iterator() {
    if (text != nullptr) utext_close(text);
  }
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;
};

bool all_space(std::string_view text, std::size_t start, std::size_t end) {
  for (const CodePoint& point : decode_text(text.substr(start, end - start))) {
    if (!is_white_space(point.value)) return false;
  }
  return true;
}

}  // namespace

char32_t char_at(std::string_view text, std::size_t offset) {
  const auto points = decode_text(text.substr(offset, std::min<std::size_t>(4, text.size() - offset)));
  return points.empty() ? 0 : points.front().value;
}

bool is_forced_break_char(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_format_char(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR; }

std::vector<BreakOpportunity> line_break_opportunities(std::string_view text) {
  std::vector<BreakOpportunity> result;
  Iterator lines(text, Kind::Line);
  if (lines.iterator == nullptr) {
    result.push_back({text.size(), false});
    return result;
  }
  lines.iterator->first();
  for (std::int32_t at = lines.iterator->next(); at != icu::BreakIterator::DONE; at = lines.iterator->next()) {
    const std::int32_t status = lines.iterator->getRuleStatus();
    result.push_back({static_cast<std::size_t>(at), status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
  }
  if (result.empty() || result.back().offset != text.size()) result.push_back({text.size(), false});
  return result;
}

std::vector<WordSegment> word_segments(std::string_view text) {
  std::vector<WordSegment> result;
  Iterator words(text, Kind::Word);
  auto classify = [&](std::size_t start, std::size_t end) { result.push_back({start, end, all_space(text, start, end)}); };
  if (words.iterator == nullptr) {
    if (!text.empty()) classify(0, text.size());
    return result;
  }
  std::int32_t start = words.iterator->first();
  for (std::int32_t end = words.iterator->next(); end != icu::BreakIterator::DONE; start = end, end = words.iterator->next()) {
    classify(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
  }
  return result;
}

struct WordCursor::Impl {
  Impl(std::string_view text) : words(text, Kind::Word) {}
  Iterator words;
};

WordCursor::WordCursor(std::string_view text) : text_(text), impl_(std::make_unique<Impl>(text)) {}
WordCursor::~WordCursor() = default;

WordSegment WordCursor::segment_at(std::size_t offset) const {
  icu::BreakIterator* words = impl_->words.iterator;
  if (words == nullptr || text_.empty()) return {0, text_.size(), all_space(text_, 0, text_.size())};
  offset = std::min(offset, text_.size() - 1);
  const auto at = static_cast<std::int32_t>(offset);
  std::int32_t start = words->isBoundary(at) ? at : words->preceding(at);
  if (start == icu::BreakIterator::DONE) start = 0;
  std::int32_t end = words->following(start);
  if (end == icu::BreakIterator::DONE) end = static_cast<std::int32_t>(text_.size());
  const auto from = static_cast<std::size_t>(start);
  const auto to = static_cast<std::size_t>(end);
  return {from, to, all_space(text_, from, to)};
}

WordSegment WordCursor::segment_before(std::size_t offset) const {
  icu::BreakIterator* words = impl_->words.iterator;
  if (words == nullptr || text_.empty() || offset == 0) return segment_at(0);
  offset = std::min(offset, text_.size());
  std::int32_t start = words->preceding(static_cast<std::int32_t>(offset));
  if (start == icu::BreakIterator::DONE) start = 0;
  return segment_at(static_cast<std::size_t>(start));
}

std::vector<ByteRange> grapheme_ranges(std::string_view text) {
  std::vector<ByteRange> result;
  Iterator characters(text, Kind::Character);
  if (characters.iterator == nullptr) {
    for (const CodePoint& point : decode_text(text)) result.push_back({point.offset, point.offset + point.length});
    return result;
  }
  std::int32_t start = characters.iterator->first();
  for (std::int32_t end = characters.iterator->next(); end != icu::BreakIterator::DONE;
       start = end, end = characters.iterator->next()) {
    result.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end)});
  }
  return result;
}

std::vector<std::uint8_t> line_levels(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& lines) {
  std::vector<std::uint8_t> levels(text.size(), 0);
  if (text.empty()) return levels;
  const auto points = decode_text(text);
  std::u16string utf16;
  std::vector<std::int32_t> byte_to_unit(text.size() + 1, 0);
  std::vector<std::size_t> unit_to_byte;
  for (const CodePoint& point : points) {
    for (std::size_t b = 0; b < point.length; ++b) byte_to_unit[point.offset + b] = static_cast<std::int32_t>(utf16.size());
    if (point.value >= 0x10000) {
      utf16.push_back(static_cast<char16_t>(0xD800 + ((point.value - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((point.value - 0x10000) & 0x3FF)));
      unit_to_byte.push_back(point.offset);
      unit_to_byte.push_back(point.offset);
    } else {
      utf16.push_back(static_cast<char16_t>(point.value));
      unit_to_byte.push_back(point.offset);
    }
  }
  byte_to_unit[text.size()] = static_cast<std::int32_t>(utf16.size());

  UErrorCode status = U_ZERO_ERROR;
  UBiDi* paragraph = ubidi_openSized(static_cast<int32_t>(utf16.size()), 0, &status);
  UBiDi* line = ubidi_openSized(static_cast<int32_t>(utf16.size()), 0, &status);
  if (U_SUCCESS(status)) {
    ubidi_setPara(paragraph, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                  UBIDI_DEFAULT_LTR, nullptr, &status);
  }
  for (const auto& [start, end] : lines) {
    if (U_FAILURE(status)) break;
    const std::int32_t first = byte_to_unit[start];
    const std::int32_t limit = byte_to_unit[end];
    if (first >= limit) continue;
    ubidi_setLine(paragraph, first, limit, line, &status);
    if (U_FAILURE(status)) break;
    const UBiDiLevel* line_levels = ubidi_getLevels(line, &status);
    if (U_FAILURE(status)) break;
    for (std::int32_t unit = first; unit < limit; ++unit) {
      const std::size_t byte = unit_to_byte[static_cast<std::size_t>(unit)];
      const std::size_t next_byte = static_cast<std::size_t>(unit + 1) < unit_to_byte.size() ? unit_to_byte[static_cast<std::size_t>(unit + 1)] : text.size();
      for (std::size_t b = byte; b < std::max(next_byte, byte + 1) && b < text.size(); ++b) levels[b] = line_levels[unit - first];
    }
  }
  if (line != nullptr) ubidi_close(line);
  if (paragraph != nullptr) ubidi_close(paragraph);
  return levels;
}

}  // namespace zeph::text::engine
