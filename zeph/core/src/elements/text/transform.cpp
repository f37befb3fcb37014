// Text transforms with ICU's full case mappings in the root locale, one
// character at a time, and the map from original to transformed offsets
// that keeps the caller's runs and highlights on the transformed text.

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <memory>

#include "breaks.hpp"
#include "foundation/utf8.hpp"
#include "zeph/elements/text/text.hpp"

namespace zeph::elements::text {

namespace {

enum class CaseMapping { Upper, Lower };

// Appends the full mapping of one code point (one character may become
// several: "ß" upper-cased is "SS").
void append_mapped(std::string& out, char32_t code_point, CaseMapping mapping) {
  UChar source[2];
  std::int32_t source_length = 0;
  UBool failed = false;
  U16_APPEND(source, source_length, 2, static_cast<UChar32>(code_point), failed);
  if (failed) {
    foundation::append_utf8(out, code_point);
    return;
  }
  // Full mappings are at most three code points, six UTF-16 units.
  UChar mapped[16];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = mapping == CaseMapping::Upper
                                  ? u_strToUpper(mapped, 16, source, source_length, "", &status)
                                  : u_strToLower(mapped, 16, source, source_length, "", &status);
  if (U_FAILURE(status)) {
    foundation::append_utf8(out, code_point);
    return;
  }
  for (std::int32_t i = 0; i < length;) {
    UChar32 unit;
    U16_NEXT(mapped, i, length, unit);
    foundation::append_utf8(out, static_cast<char32_t>(unit));
  }
}

// Appends the character at `pos` transformed (or copied) and records where
// its bytes land: its first byte at the start of what was appended, the
// bytes inside it at the end, as a boundary inside a character moves on to
// the next one.
std::size_t append_character(TransformedText& result, std::string_view text, std::size_t pos,
                             std::optional<CaseMapping> mapping) {
  const foundation::Utf8Char ch = foundation::decode_utf8_at(text, pos);
  result.offsets[pos] = result.text.size();
  if (mapping) {
    append_mapped(result.text, ch.code_point, *mapping);
  } else {
    result.text.append(text.substr(pos, ch.length));
  }
  for (std::size_t i = 1; i < ch.length; ++i) result.offsets[pos + i] = result.text.size();
  return ch.length;
}

}  // namespace

TransformedText transform_text(std::string_view text, style::TextTransform transform) {
  TransformedText result;
  result.offsets.assign(text.size() + 1, 0);
  result.text.reserve(text.size());
  switch (transform) {
    case style::TextTransform::Uppercase:
    case style::TextTransform::Lowercase: {
      const CaseMapping mapping =
          transform == style::TextTransform::Uppercase ? CaseMapping::Upper : CaseMapping::Lower;
      for (std::size_t pos = 0; pos < text.size();) pos += append_character(result, text, pos, mapping);
      break;
    }
    case style::TextTransform::Capitalize: {
      std::vector<std::uint64_t> boundaries = break_boundaries(text, UBRK_WORD);
      // Without word boundaries the text is one word.
      if (boundaries.empty()) boundaries = {0, text.size()};
      for (std::size_t w = 0; w + 1 < boundaries.size(); ++w) {
        bool seen_alphabetic = false;
        for (std::size_t pos = boundaries[w]; pos < boundaries[w + 1] && pos < text.size();) {
          const foundation::Utf8Char ch = foundation::decode_utf8_at(text, pos);
          std::optional<CaseMapping> mapping;
          if (!seen_alphabetic && u_isUAlphabetic(static_cast<UChar32>(ch.code_point))) {
            seen_alphabetic = true;
            mapping = CaseMapping::Upper;
          }
          pos += append_character(result, text, pos, mapping);
        }
      }
      break;
    }
    default:
      result.text.assign(text);
      for (std::size_t i = 0; i <= text.size(); ++i) result.offsets[i] = i;
      return result;
  }
  result.offsets[text.size()] = result.text.size();
  return result;
}

}  // namespace zeph::elements::text

namespace zeph::elements::text {

namespace {

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

}  // namespace

std::vector<std::uint64_t> break_boundaries(std::string_view text, UBreakIteratorType kind) {
  std::vector<std::uint64_t> boundaries;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, TextCloser> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
  std::unique_ptr<UBreakIterator, BreakIteratorCloser> breaks(ubrk_open(kind, "", nullptr, 0, &status));
  if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), utext.get(), &status);
  if (U_FAILURE(status)) return boundaries;
  for (std::int32_t at = ubrk_first(breaks.get()); at != UBRK_DONE; at = ubrk_next(breaks.get())) {
    boundaries.push_back(static_cast<std::uint64_t>(at));
  }
  if (boundaries.empty() || boundaries.back() != text.size()) boundaries.push_back(text.size());
  return boundaries;
}

}  // namespace zeph::elements::text
