#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "blob.hpp"
#include "zeph/text/glyph_rasterizer.hpp"

namespace zeph::text {

using text_system::GlyphPaintKey;
using text_system::GlyphPaintRequest;
using text_system::GlyphRaster;
using text_system::GlyphRasterKind;
using text_system::GlyphRasterParams;
using text_system::TextError;
using text_system::TextErrorKind;

namespace {

std::unexpected<TextError> fail(std::string message) {
  return std::unexpected(TextError{TextErrorKind::Rasterization, std::move(message), {}});
}

std::uint8_t channel_byte(float channel) {
  if (channel > 1.0f) return 255;
  const float scaled = std::round(std::max(channel, 0.0f) * 255.0f);  // half away from zero
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// Subpixel coverage samples the outline at three positions 0.3 px apart:
// red left of the pixel centre, green at it, blue right of it.
constexpr FT_Pos kLcdOffset = 19;  // 0.3 px in 26.6

struct ScalerFace {
  FT_Face face = nullptr;
  text_system::FontData data;  // keeps the bytes alive
};

class BuiltinRasterizer final : public GlyphRasterizer {
 public:
  BuiltinRasterizer() { FT_Init_FreeType(&library_); }
  ~BuiltinRasterizer() override {
    for (auto& [key, scaler] : faces_) FT_Done_Face(scaler.face);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }

  bool supports_color_format(ColorFormat format) const override {
    return format == ColorFormat::ColrV0 || format == ColorFormat::Cbdt || format == ColorFormat::Sbix;
  }

  GlyphPaintKey paint_key(const GlyphPaintRequest& request) const override {
    GlyphPaintKey key;
    key.raster_kind = request.raster_kind;
    if (request.raster_kind != 2) return key;
    key.color_glyph = request.color_glyph;
    key.paint_style = 2;
    for (int i = 0; i < 4; ++i) key.color[i] = channel_byte(request.color[i]);
    // A colour glyph brings its own colours; only the alpha applies.
    if (request.color_glyph != 0) key.color[0] = key.color[1] = key.color[2] = 0;
    return key;
  }

  bool is_available() const override { return library_ != nullptr; }

  std::expected<GlyphRaster, TextError> rasterize(const RasterFace& face, const GlyphRasterParams& params) override {
    if (!(params.scale_factor > 0.0f) || !std::isfinite(params.scale_factor)) return fail("invalid raster scale factor");
    FT_Face ft = scaler_for(face);
    if (ft == nullptr) return fail("glyph scaler could not parse the stored font face");
    const float ppem = params.font_size * params.scale_factor;
    const auto kind = params.raster_kind();

    // The instance's coordinates (2.14 to 16.16).
    if (FT_HAS_MULTIPLE_MASTERS(ft)) {
      std::vector<FT_Fixed> coords(face.coordinates.begin(), face.coordinates.end());
      for (FT_Fixed& c : coords) c *= 4;
      FT_Set_Var_Blend_Coordinates(ft, static_cast<FT_UInt>(coords.size()), coords.empty() ? nullptr : coords.data());
    }
    double strike_scale = 1.0;
    if (FT_IS_SCALABLE(ft)) {
      if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(ppem * 64.0f)), 72, 72) != 0) {
        return fail("cannot size the selected face");
      }
    } else {
      const int strike = best_strike(ft, ppem, kind == GlyphRasterKind::Polychrome);
      if (strike < 0) return diagnose(ft, params, false);
      FT_Select_Size(ft, strike);
      strike_scale = ppem / (static_cast<double>(ft->available_sizes[strike].y_ppem) / 64.0);
    }

    // Glyphs are placed at quarter device pixels, and the scaler works at
    // device size: a variant moves the picture by a quarter device pixel
    // whatever the scale factor.
    FT_Vector delta{static_cast<FT_Pos>(params.subpixel_variant_x) * 16, static_cast<FT_Pos>(params.subpixel_variant_y) * 64};
    FT_Matrix matrix{0x10000, 0, 0, 0x10000};
    if (face.skew) matrix.xy = static_cast<FT_Fixed>(std::lround(std::tan(*face.skew * 3.1415927 / 180.0) * 65536.0));
    FT_Set_Transform(ft, &matrix, &delta);

    if (params.glyph.value > 65535) {
      return fail("glyph ID " + std::to_string(params.glyph.value) + " is above the scaler's 65535");
    }
    FT_Int32 flags = FT_LOAD_NO_HINTING;
    if (kind == GlyphRasterKind::Polychrome) flags |= FT_LOAD_COLOR;
    if (FT_Load_Glyph(ft, params.glyph.value, flags) != 0) return diagnose(ft, params, true);
    FT_GlyphSlot slot = ft->glyph;
    const FT_Pos strength = static_cast<FT_Pos>(std::lround(ppem / 48.0f * 64.0f));

    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (face.embolden) {
        // Grows the outline by half the strength on every side; the shaper
        // adds the strength to the advance.
        FT_Outline_EmboldenXY(&slot->outline, strength, strength);
      }
      if (kind == GlyphRasterKind::Subpixel) return subpixel_outline(slot, params);
      // A colour glyph's base outline may be empty: rendering draws its
      // layers.
      if (slot->outline.n_points == 0 && kind != GlyphRasterKind::Polychrome) return empty(kind);
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return diagnose(ft, params, true);
    } else if (slot->format == FT_GLYPH_FORMAT_BITMAP && face.embolden && slot->bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) {
      FT_GlyphSlot_Own_Bitmap(slot);
      FT_Bitmap_Embolden(library_, &slot->bitmap, strength, strength);
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP) return diagnose(ft, params, true);
    if (slot->bitmap.width == 0 || slot->bitmap.rows == 0) return diagnose(ft, params, true);
    return convert(slot, params, strike_scale);
  }

 private:
  FT_Face scaler_for(const RasterFace& face) {
    const auto key = std::pair{face.data_identity, face.face_index};
    auto found = faces_.find(key);
    if (found != faces_.end()) return found->second.face;
    const auto bytes = face.data.bytes();
    if (library_ == nullptr || face.face_index >= sfnt_face_count(bytes)) return nullptr;
    FT_Face ft = nullptr;
    if (FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()),
                           static_cast<FT_Long>(face.face_index), &ft) != 0) {
      return nullptr;
    }
    faces_.emplace(key, ScalerFace{ft, face.data});
    return ft;
  }

  // Kinds 0 and 1 take only a strike of exactly the asked size; colour
  // glyphs take the smallest strike at least that big, else the biggest,
  // and are scaled afterwards.
  static int best_strike(FT_Face ft, float ppem, bool colour) {
    int best = -1;
    for (int i = 0; i < ft->num_fixed_sizes; ++i) {
      const double size = static_cast<double>(ft->available_sizes[i].y_ppem) / 64.0;
      if (!colour) {
        if (std::fabs(size - ppem) < 0.5) return i;
        continue;
      }
      if (best < 0) {
        best = i;
        continue;
      }
      const double current = static_cast<double>(ft->available_sizes[best].y_ppem) / 64.0;
      const bool fits = size >= ppem;
      const bool current_fits = current >= ppem;
      if ((fits && (!current_fits || size < current)) || (!fits && !current_fits && size > current)) best = i;
    }
    return best;
  }

  static GlyphRaster empty(GlyphRasterKind kind) {
    GlyphRaster raster;
    raster.kind = kind;
    return raster;
  }

  std::expected<GlyphRaster, TextError> subpixel_outline(FT_GlyphSlot slot, const GlyphRasterParams& params) {
    if (slot->outline.n_points == 0) return empty(params.raster_kind());
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    const FT_Pos x_min = (box.xMin - kLcdOffset) >> 6;
    const FT_Pos x_max = (box.xMax + kLcdOffset + 63) >> 6;
    const FT_Pos y_min = box.yMin >> 6;
    const FT_Pos y_max = (box.yMax + 63) >> 6;
    const int width = static_cast<int>(x_max - x_min);
    const int height = static_cast<int>(y_max - y_min);
    if (width <= 0 || height <= 0) return empty(params.raster_kind());
    GlyphRaster raster;
    raster.kind = GlyphRasterKind::Subpixel;
    raster.width = raster.bounds_width = width;
    raster.height = raster.bounds_height = height;
    raster.left = static_cast<std::int32_t>(x_min);
    raster.top = -static_cast<std::int32_t>(y_max);
    raster.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    std::vector<unsigned char> plane(static_cast<std::size_t>(width) * height);
    const FT_Pos shifts[3] = {kLcdOffset, 0, -kLcdOffset};
    for (int channel = 0; channel < 3; ++channel) {
      std::fill(plane.begin(), plane.end(), 0);
      FT_Bitmap target;
      FT_Bitmap_Init(&target);
      target.width = static_cast<unsigned>(width);
      target.rows = static_cast<unsigned>(height);
      target.pitch = width;
      target.buffer = plane.data();
      target.num_grays = 256;
      target.pixel_mode = FT_PIXEL_MODE_GRAY;
      FT_Outline_Translate(&slot->outline, -x_min * 64 + shifts[channel], -y_min * 64);
      FT_Outline_Get_Bitmap(library_, &slot->outline, &target);
      FT_Outline_Translate(&slot->outline, x_min * 64 - shifts[channel], y_min * 64);
      for (std::size_t i = 0; i < plane.size(); ++i) raster.pixels[i * 4 + channel] = plane[i];
    }
    return raster;
  }

  std::expected<GlyphRaster, TextError> convert(FT_GlyphSlot slot, const GlyphRasterParams& params, double strike_scale) {
    const auto kind = params.raster_kind();
    FT_Bitmap& bitmap = slot->bitmap;
    GlyphRaster raster;
    raster.left = slot->bitmap_left;
    raster.top = -slot->bitmap_top;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
      auto pixels = colour_pixels(bitmap);
      int width = static_cast<int>(bitmap.width);
      int height = static_cast<int>(bitmap.rows);
      if (std::fabs(strike_scale - 1.0) > 1e-6) {
        pixels = scale_premultiplied(pixels, width, height, strike_scale);
        raster.left = static_cast<std::int32_t>(std::lround(slot->bitmap_left * strike_scale));
        raster.top = -static_cast<std::int32_t>(std::lround(slot->bitmap_top * strike_scale));
      }
      unpremultiply(pixels);
      raster.pixels = std::move(pixels);
      raster.width = raster.bounds_width = width;
      raster.height = raster.bounds_height = height;
      raster.kind = GlyphRasterKind::Polychrome;
      return raster;
    }
    // Plain coverage, one byte per pixel.
    std::vector<std::uint8_t> coverage = gray_pixels(bitmap);
    raster.width = raster.bounds_width = static_cast<int>(bitmap.width);
    raster.height = raster.bounds_height = static_cast<int>(bitmap.rows);
    if (kind == GlyphRasterKind::Subpixel) {
      raster.pixels.resize(coverage.size() * 4);
      for (std::size_t i = 0; i < coverage.size(); ++i) {
        raster.pixels[i * 4] = raster.pixels[i * 4 + 1] = raster.pixels[i * 4 + 2] = coverage[i];
        raster.pixels[i * 4 + 3] = 0;
      }
      raster.kind = GlyphRasterKind::Subpixel;
      return raster;
    }
    if (kind == GlyphRasterKind::Polychrome) {
      std::uint8_t colour[4] = {0, 0, 0, 255};
      if (params.paint_key.paint_style == 2) {
        std::copy(std::begin(params.paint_key.color), std::end(params.paint_key.color), colour);
      } else if (params.paint_key.paint_style != 0) {
        return fail("color glyph rasterization cannot use a dilation style");
      }
      raster.pixels.resize(coverage.size() * 4);
      for (std::size_t i = 0; i < coverage.size(); ++i) {
        raster.pixels[i * 4] = colour[0];
        raster.pixels[i * 4 + 1] = colour[1];
        raster.pixels[i * 4 + 2] = colour[2];
        raster.pixels[i * 4 + 3] = static_cast<std::uint8_t>((unsigned{colour[3]} * coverage[i] + 127) / 255);
      }
      raster.kind = GlyphRasterKind::Polychrome;
      return raster;
    }
    raster.pixels = std::move(coverage);
    raster.kind = GlyphRasterKind::Monochrome;
    return raster;
  }

  static std::vector<std::uint8_t> gray_pixels(const FT_Bitmap& bitmap) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bitmap.width) * bitmap.rows);
    for (unsigned y = 0; y < bitmap.rows; ++y) {
      const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
      for (unsigned x = 0; x < bitmap.width; ++x) {
        std::uint8_t v = 0;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
          v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
          v = row[x];
        } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY2) {
          v = static_cast<std::uint8_t>(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85);
        } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY4) {
          v = static_cast<std::uint8_t>(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17);
        }
        out[static_cast<std::size_t>(y) * bitmap.width + x] = v;
      }
    }
    return out;
  }

  // BGRA rows to RGBA, still premultiplied.
  static std::vector<std::uint8_t> colour_pixels(const FT_Bitmap& bitmap) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bitmap.width) * bitmap.rows * 4);
    for (unsigned y = 0; y < bitmap.rows; ++y) {
      const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
      for (unsigned x = 0; x < bitmap.width; ++x) {
        std::uint8_t* px = &out[(static_cast<std::size_t>(y) * bitmap.width + x) * 4];
        px[0] = row[x * 4 + 2];
        px[1] = row[x * 4 + 1];
        px[2] = row[x * 4];
        px[3] = row[x * 4 + 3];
      }
    }
    return out;
  }

  // Resamples a premultiplied picture by `scale` with an area (box) filter:
  // every output pixel is the coverage-weighted mean of the source pixels
  // under it, so a large strike shrinks without dropping thin strokes.
  static std::vector<std::uint8_t> scale_premultiplied(const std::vector<std::uint8_t>& source, int& width, int& height,
                                                       double scale) {
    const int out_w = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int out_h = std::max(1, static_cast<int>(std::lround(height * scale)));
    const double sx = static_cast<double>(width) / out_w;
    const double sy = static_cast<double>(height) / out_h;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(out_w) * out_h * 4);
    for (int oy = 0; oy < out_h; ++oy) {
      const double y0 = oy * sy, y1 = (oy + 1) * sy;
      for (int ox = 0; ox < out_w; ++ox) {
        const double x0 = ox * sx, x1 = (ox + 1) * sx;
        double sum[4] = {0, 0, 0, 0};
        double area = 0;
        for (int y = static_cast<int>(y0); y < std::min(height, static_cast<int>(std::ceil(y1))); ++y) {
          const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
          for (int x = static_cast<int>(x0); x < std::min(width, static_cast<int>(std::ceil(x1))); ++x) {
            const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
            const std::uint8_t* px = &source[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 4; ++c) sum[c] += w * px[c];
            area += w;
          }
        }
        std::uint8_t* dst = &out[(static_cast<std::size_t>(oy) * out_w + ox) * 4];
        for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c] / area), 0L, 255L));
      }
    }
    width = out_w;
    height = out_h;
    return out;
  }

  static void unpremultiply(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
      const unsigned alpha = pixels[i + 3];
      if (alpha == 0) continue;
      for (int c = 0; c < 3; ++c) {
        const double value = pixels[i + c] / (alpha / 255.0);
        pixels[i + c] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }

  // The scaler gave no picture: say why, or hand back an empty raster when
  // the glyph has nothing to draw.
  std::expected<GlyphRaster, TextError> diagnose(FT_Face ft, const GlyphRasterParams& params, bool loaded_tried) {
    (void)loaded_tried;
    if (ft->num_glyphs <= 0) return fail("cannot read the selected face's glyph count");
    if (params.glyph.value >= static_cast<std::uint32_t>(ft->num_glyphs)) {
      return fail("glyph ID " + std::to_string(params.glyph.value) + " is outside the selected face's " +
                  std::to_string(ft->num_glyphs) + " glyphs");
    }
    if (FT_IS_SCALABLE(ft)) {
      if (FT_Load_Glyph(ft, params.glyph.value, FT_LOAD_NO_BITMAP | FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) {
        return fail("cannot parse the selected glyph's outline");
      }
      if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return fail("cannot inspect the selected glyph's outline");
      if (ft->glyph->outline.n_points > 0) {
        return fail("unable to rasterize glyph GlyphId(" + std::to_string(params.glyph.value) + ")");
      }
    } else if (ft->num_fixed_sizes > 0 && FT_Load_Glyph(ft, params.glyph.value, FT_LOAD_DEFAULT) != 0) {
      return fail("cannot parse the selected face's bitmap tables");
    }
    return empty(params.raster_kind());
  }

  FT_Library library_ = nullptr;
  std::map<std::pair<std::uint64_t, std::uint32_t>, ScalerFace> faces_;
};

}  // namespace

std::unique_ptr<GlyphRasterizer> make_builtin_rasterizer() { return std::make_unique<BuiltinRasterizer>(); }

}  // namespace zeph::text
