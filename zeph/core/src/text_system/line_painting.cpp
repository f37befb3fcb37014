// Shaped lines into scene primitives: backgrounds in the first pass,
// decorations and glyph sprites in the second; glyphs outside the clip are
// rejected against the font's box before any raster work.

#include "zeph/text_system/line_painting.hpp"

#include <algorithm>
#include <atomic>
#include <string>

#include "foundation/log.hpp"
#include "zeph/layout/snap.hpp"
#include "zeph/platform/text_system.hpp"
#include "zeph/scene/scene.hpp"
#include "zeph/text_system.hpp"
#include "zeph/total_order.hpp"
#include "zeph/window.hpp"
#include "zeph/window/device.hpp"
#include "zeph/window/paint.hpp"

namespace zeph::text_system::line {

namespace {

constexpr foundation::log::Target kLogTarget{"zeph::text_system::line"};
constexpr std::uint64_t kLoggedGlyphErrors = 20;

// One count for the whole process: a broken font must not flood the log
// however many windows paint it.
std::atomic<std::uint64_t>& glyph_errors() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

void report_glyph_error(GlyphId glyph, FontId font, const std::string& error) {
  const std::uint64_t before = glyph_errors().fetch_add(1);
  if (before < kLoggedGlyphErrors) {
    foundation::log::error(kLogTarget, "failed to paint glyph GlyphId(" + std::to_string(glyph.value) +
                                           ") from font FontId(" + std::to_string(font.value) + "): " + error);
  } else if (before == kLoggedGlyphErrors) {
    foundation::log::error(kLogTarget, "suppressing further glyph paint errors");
  }
}

float unit(float value) { return std::clamp(value, 0.0f, 1.0f); }

// The background's colour as the quad takes it: hue in turns, the rest in
// 0..1.
scene::Hsla quad_color(const style::Color& color) {
  return {window::hue_to_turns(color.h), unit(color.s), unit(color.l), unit(color.a)};
}

// HSLA (hue in degrees) to RGBA, every channel in 0..1.
void to_rgba(const style::Color& color, float (&rgba)[4]) {
  const float h = window::hue_to_turns(color.h) * 6.0f;
  const float s = unit(color.s);
  const float l = unit(color.l);
  const float c = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
  const float x = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
  const float m = l - c / 2.0f;
  float r = 0, g = 0, b = 0;
  if (h < 1) {
    r = c, g = x;
  } else if (h < 2) {
    r = x, g = c;
  } else if (h < 3) {
    g = c, b = x;
  } else if (h < 4) {
    g = x, b = c;
  } else if (h < 5) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  rgba[0] = unit(r + m);
  rgba[1] = unit(g + m);
  rgba[2] = unit(b + m);
  rgba[3] = unit(color.a);
}

void paint_background(const text::GlyphRunFragment& run, window::Window& window, float origin_x, float line_top,
                      float line_height) {
  if (!run.paint.background) return;
  window::QuadSpec quad;
  quad.bounds = {{origin_x + run.x_start, line_top}, {run.x_end - run.x_start, line_height}};
  quad.background = scene::Background::solid_color(quad_color(*run.paint.background));
  window.paint_quad(quad);
}

void paint_glyphs(const text::GlyphRunFragment& run, TextSystem& text_system, window::Window& window, float origin_x,
                  float line_top, float baseline_y) {
  if (!run.glyphs || run.glyphs->empty()) return;
  const geometry::Bounds<float> box = text_system.bounding_box(run.font, run.font_size);
  const float w = box.size.width;
  const float h = box.size.height;
  const scene::Bounds clip = window.current_content_mask().bounds;
  const float clip_left = clip.origin.x;
  const float clip_top = clip.origin.y;
  const float clip_right = clip.origin.x + clip.size.width;
  const float clip_bottom = clip.origin.y + clip.size.height;
  const float s = window.scale_factor;
  for (const text::PositionedGlyph& glyph : *run.glyphs) {
    const float gx = origin_x + glyph.x;
    if (!(total_less(gx, clip_right) && total_less(clip_left, gx + w) &&
          total_less(line_top, clip_bottom) && total_less(clip_top, line_top + h))) {
      continue;
    }
    const float gy = baseline_y + glyph.y;
    std::expected<void, scene::AtlasError> painted;
    if (!glyph.is_emoji) {
      painted = window.paint_glyph(run.font, glyph.glyph, run.paint.color, {gx, gy}, run.font_size, GlyphPaintKey{});
    } else {
      const geometry::Point<float> device{layout::snap_device_pixels(gx * s), layout::snap_device_pixels(gy * s)};
      GlyphPaintRequest request;
      to_rgba(run.paint.color, request.color);
      request.font = run.font;
      request.glyph = glyph.glyph;
      request.raster_kind = static_cast<std::uint8_t>(GlyphRasterKind::Polychrome);
      GlyphRasterParams params;
      params.font = run.font;
      params.glyph = glyph.glyph;
      params.font_size = run.font_size;
      params.scale_factor = s;
      params.paint_key = text_system.platform_text_system()->glyph_paint_key(request);
      painted = window.paint_glyph_sprite(device, params, run.paint.color);
    }
    if (!painted) report_glyph_error(glyph.glyph, run.font, painted.error().detail);
  }
}

}  // namespace

void paint_visual_line(const text::LineRunLayout& layout, const text::VisualLineSpan& span, bool pass,
                       TextSystem& text_system, window::Window& window, float origin_x, float line_top,
                       float line_height, float baseline_y) {
  const std::size_t last = std::min<std::size_t>(span.last_run, layout.runs.size());
  if (!pass) {
    for (std::size_t i = span.first_run; i < last; ++i) {
      paint_background(layout.runs[i], window, origin_x, line_top, line_height);
    }
    return;
  }
  const float default_underline = layout.descent * 0.618f;
  const float default_strikethrough = layout.ascent * -0.5f;
  for (std::size_t i = span.first_run; i < last; ++i) {
    const text::GlyphRunFragment& run = layout.runs[i];
    const float x0 = origin_x + run.x_start;
    const float x1 = origin_x + run.x_end;
    if (const auto& underline = run.paint.underline) {
      window::UnderlineSpec spec;
      spec.color = underline->color ? *underline->color : run.paint.color;
      spec.thickness = underline->thickness;
      spec.wavy = underline->wavy;
      window.paint_text_underline({x0, baseline_y + run.underline_offset.value_or(default_underline)}, x1 - x0, spec);
    }
    if (const auto& strikethrough = run.paint.strikethrough) {
      window::StrikethroughSpec spec;
      spec.color = strikethrough->color ? *strikethrough->color : run.paint.color;
      spec.thickness = strikethrough->thickness;
      window.paint_text_strikethrough(
          {x0, baseline_y + run.strikethrough_offset.value_or(default_strikethrough)}, x1 - x0, spec);
    }
    paint_glyphs(run, text_system, window, origin_x, line_top, baseline_y);
  }
}

std::expected<void, TextError> paint_aligned_lines(const text::LineRunLayout& layout, LineAlignment alignment,
                                                   std::optional<float> alignment_width,
                                                   std::span<const text::VisualLineSpan> spans, bool pass,
                                                   geometry::Point<float> origin, float line_height,
                                                   window::Window& window, TextSystem& text_system) {
  if (spans.empty()) return {};
  auto line_x = [&](const text::VisualLineSpan& span) {
    const float w = span.width;
    const float a = alignment_width.value_or(w);
    float aligned = origin.x;
    switch (alignment) {
      case LineAlignment::Start:
        aligned = span.rtl ? origin.x + a - w : origin.x;
        break;
      case LineAlignment::End:
        aligned = span.rtl ? origin.x : origin.x + a - w;
        break;
      case LineAlignment::Left:
        aligned = origin.x;
        break;
      case LineAlignment::Center:
        aligned = (2.0f * origin.x + a - w) * 0.5f;
        break;
      default:
        aligned = origin.x + a - w;
        break;
    }
    return aligned + span.x_offset;
  };
  float left = line_x(spans.front());
  float right = left + spans.front().width;
  for (const text::VisualLineSpan& span : spans) {
    const float x = line_x(span);
    left = std::min(left, x);
    right = std::max(right, x + span.width);
  }
  const scene::Bounds bounds{{left, origin.y}, {right - left, line_height * static_cast<float>(spans.size())}};
  window.paint_layer(bounds, [&] {
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const float top = origin.y + static_cast<float>(i) * line_height;
      const float baseline = top + (line_height - layout.ascent - layout.descent) / 2.0f + layout.ascent;
      paint_visual_line(layout, spans[i], pass, text_system, window, line_x(spans[i]), top, line_height, baseline);
    }
  });
  return {};
}

std::expected<void, TextError> paint_positioned_lines(const text::PositionedTextLayout& layout, bool pass,
                                                      window::Window& window, TextSystem& text_system,
                                                      geometry::Point<float> origin) {
  if (layout.lines.empty() || !layout.runs) return {};
  const float s = window.scale_factor;
  const float ux = origin.x + layout.x_offset;
  const float uy = origin.y;
  const float sx = layout::snap_device_pixels(ux * s) / s - ux;
  const float sy = layout::snap_device_pixels(uy * s) / s - uy;
  const scene::Bounds bounds{{origin.x + sx, origin.y + sy}, layout.size};
  window.paint_layer(bounds, [&] {
    const std::size_t count = std::min(layout.lines.size(), layout.runs->lines.size());
    for (std::size_t i = 0; i < count; ++i) {
      const text::InlineVisualLine& placement = layout.lines[i];
      const float top = origin.y + placement.origin.y + sy;
      paint_visual_line(*layout.runs, layout.runs->lines[i], pass, text_system, window,
                        origin.x + placement.origin.x + sx, top, placement.size.height, top + placement.baseline);
    }
  });
  return {};
}

}  // namespace zeph::text_system::line
