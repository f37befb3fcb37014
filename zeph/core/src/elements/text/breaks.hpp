#pragma once

// ICU's break iterators over UTF-8 text: the offsets where each piece of
// one kind (grapheme cluster, word) starts, followed by the text's length.

#include <unicode/ubrk.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace zeph::elements::text {

// Absent when ICU cannot open the iterator.
std::vector<std::uint64_t> break_boundaries(std::string_view text, UBreakIteratorType kind);

}  // namespace zeph::elements::text
