// Itemisation: bidi levels (ICU ubidi), scripts (ICU uscript, Common and
// Inherited taking their neighbours'), grapheme clusters, and emoji
// sequences, over the UTF-8 text.

#include "engine/itemize.hpp"

#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>

namespace zeph::text::engine {

namespace {

// UTF-8 decoding that never fails: an invalid byte reads as U+FFFD of
// length one.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t need = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (need == 0 || at + need > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  char32_t c = need == 1 ? byte : need == 2 ? (byte & 0x1F) : need == 3 ? (byte & 0x0F) : (byte & 0x07);
  for (std::size_t i = 1; i < need; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  length = need;
  return c;
}

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

std::vector<CodePoint> decode_text(std::string_view text) {
  std::vector<CodePoint> points;
  points.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const char32_t c = decode(text, at, length);
    points.push_back({c, at, length});
    at += length;
  }
  return points;
}

bool is_emoji_cluster(const std::vector<CodePoint>& points, std::size_t first, std::size_t last) {
  bool pictographic = false;
  for (std::size_t i = first; i < last; ++i) {
    const char32_t c = points[i].value;
    if (c == 0xFE0E) return false;  // text presentation asked for
    if (c == 0xFE0F || c == 0x20E3 || is_regional_indicator(c) || (c >= 0x1F3FB && c <= 0x1F3FF)) pictographic = true;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION)) pictographic = true;
    if (c == 0x200D && i + 1 < last && u_hasBinaryProperty(static_cast<UChar32>(points[i + 1].value), UCHAR_EXTENDED_PICTOGRAPHIC)) {
      pictographic = true;
    }
  }
  return pictographic;
}

Analysis analyse(std::string_view text) {
  Analysis analysis;
  analysis.points = decode_text(text);
  const auto& points = analysis.points;
  const std::size_t count = points.size();
  analysis.levels.assign(count, 0);
  analysis.scripts.assign(count, USCRIPT_COMMON);
  if (count == 0) return analysis;

  // UTF-16 for ICU, remembering which code point each unit belongs to.
  std::u16string utf16;
  std::vector<std::size_t> unit_to_point;
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t c = points[i].value;
    if (c >= 0x10000) {
      utf16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      unit_to_point.push_back(i);
      unit_to_point.push_back(i);
    } else {
      utf16.push_back(static_cast<char16_t>(c));
      unit_to_point.push_back(i);
    }
  }

  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(static_cast<int32_t>(utf16.size()), 0, &status);
  if (U_SUCCESS(status)) {
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                  UBIDI_DEFAULT_LTR, nullptr, &status);
  }
  if (U_SUCCESS(status)) {
    analysis.base_level = static_cast<std::uint8_t>(ubidi_getParaLevel(bidi) & 1);
    const UBiDiLevel* levels = ubidi_getLevels(bidi, &status);
    if (U_SUCCESS(status)) {
      for (std::size_t unit = 0; unit < utf16.size(); ++unit) analysis.levels[unit_to_point[unit]] = levels[unit];
    }
  }
  if (bidi != nullptr) ubidi_close(bidi);

  // Scripts: Common and Inherited take the script before them in the same
  // direction run, and those at a run's start the first real script after
  // (so the space between a right-to-left word and a left-to-right one
  // joins the word whose direction it takes).
  std::int32_t previous = -1;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && analysis.levels[i] != analysis.levels[i - 1]) previous = -1;
    UErrorCode script_status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(points[i].value), &script_status);
    if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || U_FAILURE(script_status)) {
      analysis.scripts[i] = previous;
    } else {
      analysis.scripts[i] = script;
      previous = script;
    }
  }
  std::int32_t next = USCRIPT_COMMON;
  for (std::size_t i = count; i-- > 0;) {
    if (analysis.scripts[i] == -1) {
      analysis.scripts[i] = next;
    } else {
      next = analysis.scripts[i];
    }
  }

  // Grapheme clusters, as code point ranges.
  std::unique_ptr<icu::BreakIterator> graphemes(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status) && graphemes) {
    icu::UnicodeString unicode(false, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
    graphemes->setText(unicode);
    std::int32_t start = graphemes->first();
    for (std::int32_t end = graphemes->next(); end != icu::BreakIterator::DONE; start = end, end = graphemes->next()) {
      const std::size_t first = unit_to_point[static_cast<std::size_t>(start)];
      const std::size_t last = unit_to_point[static_cast<std::size_t>(end - 1)] + 1;
      analysis.graphemes.push_back({first, last, is_emoji_cluster(points, first, last)});
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) analysis.graphemes.push_back({i, i + 1, false});
  }
  return analysis;
}

std::vector<Item> itemize(std::string_view text) {
  const Analysis analysis = analyse(text);
  std::vector<Item> items;
  for (const Grapheme& grapheme : analysis.graphemes) {
    const auto& first = analysis.points[grapheme.first];
    const auto& last = analysis.points[grapheme.last - 1];
    Item item{first.offset, last.offset + last.length, analysis.levels[grapheme.first], analysis.scripts[grapheme.first],
              grapheme.emoji};
    if (!items.empty() && !item.emoji && !items.back().emoji && items.back().bidi_level == item.bidi_level &&
        items.back().script == item.script) {
      items.back().end = item.end;
    } else {
      items.push_back(item);
    }
  }
  return items;
}

}  // namespace zeph::text::engine
