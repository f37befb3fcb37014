#include "zeph/text_system/document_validation.hpp"

#include <algorithm>
#include <string_view>

namespace zeph::text_system {

namespace {

std::uint64_t next_boundary(std::string_view text, std::uint64_t at) {
  at = std::min<std::uint64_t>(at, text.size());
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

}  // namespace

text::ValidatedDocument validate_document(text::ValidatedDocument document) {
  const std::string_view text = document.text;
  if (document.runs.empty()) {
    text::DocumentRun run;
    run.shaping.font.family = kSystemUiFamily;
    document.runs.push_back(std::move(run));
  }
  std::vector<text::DocumentRun> runs;
  runs.reserve(document.runs.size());
  std::uint64_t start = 0;
  for (text::DocumentRun& run : document.runs) {
    if (start >= text.size() && !runs.empty()) break;
    // Saturating: a huge length must not wrap around.
    const std::uint64_t wanted = run.length > text.size() - start ? text.size() : start + run.length;
    const std::uint64_t end = next_boundary(text, wanted);
    run.length = end - start;
    runs.push_back(std::move(run));
    start = end;
  }
  if (start < text.size()) runs.back().length += text.size() - start;
  document.runs = std::move(runs);
  return document;
}

text::ValidatedInlineDocument validate_inline_document(text::ValidatedInlineDocument document) {
  document.document = validate_document(std::move(document.document));
  const std::string_view text = document.document.text;
  for (text::InlineBoxRequest& box : document.inline_boxes) box.index = next_boundary(text, box.index);
  std::stable_sort(document.inline_boxes.begin(), document.inline_boxes.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
  auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
  std::stable_sort(document.direction_spans.begin(), document.direction_spans.end(), by_start);
  std::stable_sort(document.extra_ranges.begin(), document.extra_ranges.end(), by_start);
  return document;
}

}  // namespace zeph::text_system
