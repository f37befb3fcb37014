// The text system's façade: every caller's need as one operation over the
// platform's document layout, with the document validated first.

#include <cmath>

#include "zeph/text_system.hpp"
#include "zeph/text_system/document_validation.hpp"

namespace zeph::text_system {

namespace {

text::ValidatedDocument document_of(std::string text, std::vector<TextRun> runs, float font_size) {
  text::ValidatedDocument document;
  document.text = std::move(text);
  document.runs = std::move(runs);
  document.font_size = font_size;
  return document;
}

}  // namespace

ShapedText TextSystem::shape_text(std::string text, std::vector<TextRun> runs, const ShapeTextParameters& parameters,
                                  float font_size) {
  text::ValidatedDocument document = document_of(std::move(text), std::move(runs), font_size);
  document.alignment = parameters.alignment <= 4 ? parameters.alignment : 4;
  document.wrap.width = parameters.wrap_width;
  document.direction = static_cast<text::TextDirection>(parameters.direction <= 2 ? parameters.direction : 0);
  document.bidi_mode = parameters.bidi_mode;
  if (parameters.line_clamp) {
    // The clamped lines wrap; the last one holds the rest of the text.
    document.wrap.mode = 1;
    document.wrap.line_count = *parameters.line_clamp;
  }
  if (parameters.available_width && !parameters.wrap_width) {
    document.fixed_line_width = true;
    document.line_width = *parameters.available_width;
  }
  auto layout = std::make_shared<const text::LineRunLayout>(platform_->layout_document(validate_document(std::move(document))));
  return ShapedText(std::move(layout), parameters.wrap_width);
}

ShapedLine TextSystem::layout_line(std::string text, float font_size, std::vector<TextRun> runs) {
  text::ValidatedDocument document = validate_document(document_of(std::move(text), std::move(runs), font_size));
  return ShapedLine(std::make_shared<const text::LineRunLayout>(platform_->layout_document(document)));
}

std::optional<WrappedLines> TextSystem::wrap_text_lines(std::string text, float font_size, std::vector<TextRun> runs,
                                                         std::optional<float> wrap_width) {
  if (!std::isfinite(font_size) || font_size < 0.0f) return std::nullopt;
  if (wrap_width && (std::isnan(*wrap_width) || *wrap_width < 0.0f)) return std::nullopt;
  text::ValidatedDocument document = document_of(std::move(text), std::move(runs), font_size);
  document.wrap.width = wrap_width;
  auto layout = std::make_shared<const text::LineRunLayout>(platform_->layout_document(validate_document(std::move(document))));
  return WrappedLines(std::move(layout));
}

std::shared_ptr<const text::PositionedTextLayout> shape_inline_text(TextSystem& text_system,
                                                                    text::ValidatedInlineDocument input) {
  return std::make_shared<const text::PositionedTextLayout>(
      text_system.platform_text_system()->layout_inline_document(validate_inline_document(std::move(input))));
}

}  // namespace zeph::text_system
