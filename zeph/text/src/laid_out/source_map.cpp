// The backend text with its direction marks, and the offset tables that
// translate between it and the source text.

#include <algorithm>

#include "zeph/text/source_map.hpp"

namespace zeph::text {

namespace {

struct Mark {
  std::uint64_t start;
  std::uint64_t end;
  std::u32string opening;
  std::u32string closing;
};

bool on_boundary(std::string_view text, std::uint64_t offset) {
  if (offset > text.size()) return false;
  if (offset == text.size()) return true;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

std::optional<Mark> mark_for(std::uint64_t start, std::uint64_t end, TextDirection direction, std::uint8_t mode) {
  const bool rtl = direction == TextDirection::RightToLeft;
  switch (mode) {
    case 1:
      return Mark{start, end, rtl ? U"\u202B" : U"\u202A", U"\u202C"};
    case 2:
      return Mark{start, end, rtl ? U"\u2067" : U"\u2066", U"\u2069"};
    case 3:
      return Mark{start, end, rtl ? U"\u202E" : U"\u202D", U"\u202C"};
    case 4:
      return Mark{start, end, rtl ? U"\u2067\u202E" : U"\u2066\u202D", U"\u202C\u2069"};
    case 5:
      return Mark{start, end, U"\u2068", U"\u2069"};
    default:
      return std::nullopt;
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::uint64_t lookup(const std::vector<std::uint64_t>& table, std::uint64_t at) {
  if (table.empty()) return 0;
  return at >= table.size() ? table.back() : table[at];
}

std::size_t char_length(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
  length = std::min(length, text.size() - at);
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return i;
  }
  return length;
}

std::string list(const std::vector<std::uint64_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i > 0 ? ", " : "") + std::to_string(values[i]);
  return out + "]";
}

}  // namespace

std::uint64_t SourceMap::s2b(std::uint64_t source) const { return lookup(source_to_backend, source); }
std::uint64_t SourceMap::b2s(std::uint64_t backend) const { return lookup(backend_to_source, backend); }

std::string SourceMap::debug_description() const {
  return "SourceMap { source_to_backend: " + list(source_to_backend) + ", backend_to_source: " + list(backend_to_source) +
         " }";
}

BackendText make_backend_text(std::string_view source, TextDirection direction, std::uint8_t paragraph_mode,
                              const std::vector<DirectionSpan>& spans) {
  const std::uint64_t length = source.size();
  std::vector<Mark> marks;
  for (const DirectionSpan& span : spans) {
    if (span.start > span.end || span.end > length || !on_boundary(source, span.start) || !on_boundary(source, span.end)) {
      continue;
    }
    if (auto mark = mark_for(span.start, span.end, span.direction, span.mode)) marks.push_back(std::move(*mark));
  }
  const bool explicit_direction = direction != TextDirection::Automatic;
  if (explicit_direction) {
    if (auto mark = mark_for(0, length, direction, paragraph_mode)) marks.push_back(std::move(*mark));
  }
  // Marks that open at one offset open outermost first (the longer one),
  // so that the one closing first is the one opened last.
  std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });

  BackendText out;
  SourceMap& map = out.map;
  map.source_to_backend.assign(length + 1, 0);
  map.backend_to_source.push_back(0);
  auto append_controls = [&](const std::u32string& controls, std::uint64_t at) {
    for (char32_t c : controls) {
      const std::size_t before = out.text.size();
      append_utf8(out.text, c);
      for (std::size_t b = before; b < out.text.size(); ++b) map.backend_to_source.push_back(at);
    }
  };
  if (explicit_direction) append_controls(direction == TextDirection::RightToLeft ? U"\u200F" : U"\u200E", 0);

  for (std::size_t s = 0; s < length;) {
    for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
      if (mark->start < mark->end && mark->end == s) append_controls(mark->closing, s);
    }
    for (const Mark& mark : marks) {
      if (mark.start == s) append_controls(mark.opening, s);
    }
    map.source_to_backend[s] = out.text.size();
    for (const Mark& mark : marks) {
      if (mark.start == s && mark.end == s) append_controls(mark.closing, s);
    }
    const std::size_t bytes = char_length(source, s);
    for (std::size_t k = 0; k < bytes; ++k) {
      if (k > 0) map.source_to_backend[s + k] = out.text.size();
      out.text.push_back(source[s + k]);
      map.backend_to_source.push_back(s + k + 1);
    }
    s += bytes;
  }
  for (const Mark& mark : marks) {
    if (mark.start == length) append_controls(mark.opening, length);
  }
  map.source_to_backend[length] = out.text.size();
  for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
    if (mark->end == length) append_controls(mark->closing, length);
  }
  return out;
}

}  // namespace zeph::text
