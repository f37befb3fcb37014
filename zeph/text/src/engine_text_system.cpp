#include "zeph/text/engine_text_system.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <bit>
#include <mutex>
#include <shared_mutex>

#include "foundation/panic.hpp"
#include "state.hpp"

namespace zeph::text {

using text_system::FontId;
using text_system::GlyphId;
using text_system::TextError;
using text_system::TextErrorKind;

std::vector<std::string> linux_fallback_families() {
  return {"Lilex", "Ubuntu", "Cantarell", "Noto Sans", "DejaVu Sans", "Arial"};
}

std::vector<std::string> EngineTextSystem::State::family_stack(const text_system::FontDescriptor& font) const {
  std::vector<std::string> families;
  auto add = [&](const std::string& name) {
    families.push_back(name == text_system::kSystemUiFamily ? default_family : name);
  };
  add(font.family);
  if (font.fallbacks) {
    for (const std::string& name : *font.fallbacks) add(name);
  }
  for (const std::string& name : fallback_families) add(name);
  return families;
}

BlobHandle EngineTextSystem::State::blob_for(const FaceInstance& face) {
  auto blob = std::make_shared<Blob>();
  blob->data = face.data;
  blob->identity = face.data_identity;
  return blob;
}

EngineTextSystem::EngineTextSystem(bool exclude_system_fonts, std::string default_family)
    : state_(std::make_unique<State>(!exclude_system_fonts)) {
  state_->default_family = std::move(default_family);
  state_->rasterizer = make_builtin_rasterizer();
  for (std::uint8_t code = 0; code <= 4; ++code) {
    const auto format = static_cast<ColorFormat>(code);
    if (state_->rasterizer->supports_color_format(format)) state_->color_formats.push_back(format);
  }
}

EngineTextSystem::~EngineTextSystem() = default;

EngineTextSystem& EngineTextSystem::with_fallbacks(std::vector<std::string> families) {
  state_->fallback_families = std::move(families);
  return *this;
}

EngineTextSystem& EngineTextSystem::with_rasterizer(std::unique_ptr<GlyphRasterizer> rasterizer) {
  std::lock_guard guard(state_->rasterizer_mutex);
  state_->rasterizer = std::move(rasterizer);
  state_->color_formats.clear();
  for (std::uint8_t code = 0; code <= 4; ++code) {
    const auto format = static_cast<ColorFormat>(code);
    if (state_->rasterizer->supports_color_format(format)) state_->color_formats.push_back(format);
  }
  return *this;
}

std::expected<void, TextError> EngineTextSystem::register_fonts(std::vector<text_system::FontData> fonts) {
  std::vector<BlobHandle> blobs;
  for (auto& data : fonts) blobs.push_back(make_blob(std::move(data)));
  std::lock_guard collection(state_->collection_mutex);
  // Read every buffer before adding any, so that one bad buffer adds none.
  std::vector<std::vector<CollectionFace>> read;
  for (const BlobHandle& blob : blobs) {
    auto faces = FontCollection::read_faces(blob);
    if (faces.empty()) {
      return std::unexpected(
          TextError{TextErrorKind::UnsupportedFontData, "font data did not contain a supported font face", {}});
    }
    read.push_back(std::move(faces));
  }
  for (auto& faces : read) state_->collection.add_faces(std::move(faces));
  state_->generation.fetch_add(1);
  {
    std::lock_guard shaping(state_->shaping_cache_mutex);
    state_->shaping_cache.clear();
  }
  {
    std::lock_guard paragraphs(state_->paragraph_cache_mutex);
    state_->paragraph_cache.clear();
  }
  return {};
}

std::vector<std::string> EngineTextSystem::font_family_names() {
  std::vector<std::string> names;
  {
    std::lock_guard collection(state_->collection_mutex);
    names = state_->collection.family_names();
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  names.push_back(text_system::kSystemUiFamily);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::uint64_t EngineTextSystem::font_generation() { return state_->generation.load(); }

namespace {
// The normalised coordinates of a set of design-space settings, as the
// shaper applies them.
std::vector<std::int16_t> normalised_coordinates(hb_face_t* face, const std::vector<text_system::FontVariation>& variations) {
  const unsigned axes = hb_ot_var_get_axis_count(face);
  if (axes == 0) return {};
  std::vector<hb_variation_t> settings;
  for (const auto& variation : variations) settings.push_back({variation.tag, variation.value});
  std::vector<int> coords(axes, 0);
  hb_ot_var_normalize_variations(face, settings.data(), static_cast<unsigned>(settings.size()), coords.data(), axes);
  return std::vector<std::int16_t>(coords.begin(), coords.end());
}
}  // namespace

std::expected<FontId, TextError> EngineTextSystem::resolve_font(const text_system::FontDescriptor& font) {
  const std::vector<std::string> families = state_->family_stack(font);
  FaceRequest request{font.weight, font.width, font.style};
  std::optional<FaceMatch> match;
  {
    std::lock_guard collection(state_->collection_mutex);
    match = state_->collection.query(families, request);
  }
  if (!match) {
    return std::unexpected(
        TextError{TextErrorKind::UnresolvedFont, "font collection could not resolve family '" + font.family + "'", {}});
  }
  InternRequest intern_request{match->blob, match->face_index, {}, match->variations, match->embolden, match->skew};
  {
    std::unique_lock write(state_->store.lock());
    intern_request.coordinates =
        normalised_coordinates(state_->store.face_for(match->blob, match->face_index).get(), match->variations);
  }
  return state_->store.intern(intern_request);
}

std::expected<FontId, TextError> EngineTextSystem::intern(const FaceInstance& face) {
  return state_->store.intern(
      InternRequest{state_->blob_for(face), face.face_index, face.coordinates, face.variations, face.embolden, face.skew});
}

std::optional<FaceInstance> EngineTextSystem::face_of(FontId font) {
  std::shared_lock read(state_->store.lock());
  const StoredFace* stored = state_->store.find(font);
  if (stored == nullptr) return std::nullopt;
  return FaceInstance{stored->blob->data, stored->blob->identity, stored->face_index, stored->coordinates,
                      stored->variations,  stored->embolden,       stored->skew};
}

text_system::FontMetrics EngineTextSystem::font_metrics(FontId font) {
  std::shared_lock read(state_->store.lock());
  const StoredFace* stored = state_->store.find(font);
  if (stored == nullptr) foundation::fatal(missing_font_error(font).message);
  hb_font_t* reader = stored->reader.get();
  hb_face_t* face = hb_font_get_face(reader);
  const unsigned upem = hb_face_get_upem(face);
  if (upem == 0) foundation::fatal("the stored font failed the font reader's metrics");
  auto metric = [&](hb_ot_metrics_tag_t tag) -> std::optional<float> {
    hb_position_t value = 0;
    if (!hb_ot_metrics_get_position(reader, tag, &value)) return std::nullopt;
    return static_cast<float>(value);
  };
  hb_font_extents_t extents{};
  if (!hb_font_get_h_extents(reader, &extents)) foundation::fatal("the stored font failed the font reader's metrics");
  text_system::FontMetrics metrics;
  metrics.units_per_em = upem;
  metrics.ascent = static_cast<float>(extents.ascender);
  metrics.descent = -static_cast<float>(extents.descender);
  metrics.line_gap = static_cast<float>(extents.line_gap);
  metrics.underline_position = metric(HB_OT_METRICS_TAG_UNDERLINE_OFFSET).value_or(0.0f);
  metrics.underline_thickness = metric(HB_OT_METRICS_TAG_UNDERLINE_SIZE).value_or(0.0f);
  metrics.cap_height = metric(HB_OT_METRICS_TAG_CAP_HEIGHT).value_or(metrics.ascent);
  metrics.x_height = metric(HB_OT_METRICS_TAG_X_HEIGHT).value_or(metrics.ascent);
  // The widest advance from the horizontal header (0 without one).
  float max_advance = 0.0f;
  hb_blob_t* hhea = hb_face_reference_table(face, HB_TAG('h', 'h', 'e', 'a'));
  unsigned length = 0;
  const char* bytes = hb_blob_get_data(hhea, &length);
  if (length >= 12) {
    max_advance = static_cast<float>((static_cast<unsigned>(static_cast<std::uint8_t>(bytes[10])) << 8) |
                                     static_cast<std::uint8_t>(bytes[11]));
  }
  hb_blob_destroy(hhea);
  metrics.bounding_box = {{0.0f, 0.0f}, {max_advance, metrics.ascent + metrics.descent}};
  return metrics;
}

std::expected<geometry::Bounds<float>, TextError> EngineTextSystem::glyph_bounds(FontId font, GlyphId glyph) {
  std::shared_lock read(state_->store.lock());
  const StoredFace* stored = state_->store.find(font);
  if (stored == nullptr) return std::unexpected(missing_font_error(font));
  hb_glyph_extents_t extents{};
  if (!hb_font_get_glyph_extents(stored->reader.get(), glyph.value, &extents)) return geometry::Bounds<float>{};
  // The reader measures down from the top; the box is kept with its origin
  // at the lower left, y up, as font units are.
  return geometry::Bounds<float>{
      {static_cast<float>(extents.x_bearing), static_cast<float>(extents.y_bearing + extents.height)},
      {static_cast<float>(extents.width), static_cast<float>(-extents.height)}};
}

std::expected<geometry::Size<float>, TextError> EngineTextSystem::glyph_advance(FontId font, GlyphId glyph) {
  std::shared_lock read(state_->store.lock());
  const StoredFace* stored = state_->store.find(font);
  if (stored == nullptr) return std::unexpected(missing_font_error(font));
  return geometry::Size<float>{static_cast<float>(hb_font_get_glyph_h_advance(stored->reader.get(), glyph.value)), 0.0f};
}

std::optional<GlyphId> EngineTextSystem::glyph_for_char(FontId font, char32_t character) {
  std::shared_lock read(state_->store.lock());
  const StoredFace* stored = state_->store.find(font);
  if (stored == nullptr) return std::nullopt;
  hb_codepoint_t glyph = 0;
  if (!hb_font_get_nominal_glyph(stored->reader.get(), character, &glyph)) return std::nullopt;
  return GlyphId{glyph};
}

std::expected<text_system::GlyphRaster, TextError> EngineTextSystem::rasterize_glyph(
    const text_system::GlyphRasterParams& params) {
  std::shared_lock read(state_->store.lock());
  const StoredFace* stored = state_->store.find(params.font);
  if (stored == nullptr) return std::unexpected(missing_font_error(params.font));
  RasterFace face{params.font,       stored->blob->data, stored->blob->identity, stored->face_index, stored->coordinates,
                  stored->variations, stored->embolden,   stored->skew,           stored->is_color_font};
  std::lock_guard rasterizer(state_->rasterizer_mutex);
  auto raster = state_->rasterizer->rasterize(face, params);
  if (raster) return raster;
  return std::unexpected(TextError{TextErrorKind::Rasterization,
                                   "glyph rasterization failed for FontId(" + std::to_string(params.font.value) +
                                       "), data identity " + std::to_string(stored->blob->identity) + ", face index " +
                                       std::to_string(stored->face_index) + ", variations " +
                                       debug_variations(stored->variations),
                                   raster.error().full_text()});
}

namespace {
// Whether the face offers the glyph in one of the given colour formats.
bool offers_color(hb_font_t* reader, hb_codepoint_t glyph, const std::vector<ColorFormat>& formats) {
  hb_face_t* face = hb_font_get_face(reader);
  for (ColorFormat format : formats) {
    switch (format) {
      case ColorFormat::ColrV0:
        if (hb_ot_color_has_layers(face) && hb_ot_color_glyph_get_layers(face, glyph, 0, nullptr, nullptr) > 0) return true;
        break;
      case ColorFormat::Cbdt:
      case ColorFormat::Sbix: {
        const hb_tag_t tag = format == ColorFormat::Cbdt ? HB_TAG('C', 'B', 'D', 'T') : HB_TAG('s', 'b', 'i', 'x');
        hb_blob_t* table = hb_face_reference_table(face, tag);
        const bool present = hb_blob_get_length(table) > 0;
        hb_blob_destroy(table);
        if (!present) break;
        hb_blob_t* png = hb_ot_color_glyph_reference_png(reader, glyph);
        const bool found = hb_blob_get_length(png) > 0;
        hb_blob_destroy(png);
        if (found) return true;
        break;
      }
      case ColorFormat::ColrV1:
      case ColorFormat::Svg:
        break;
    }
  }
  return false;
}
}  // namespace

text_system::GlyphPaintKey EngineTextSystem::glyph_paint_key(text_system::GlyphPaintRequest& request) {
  if (request.raster_kind == 2) {
    const ColorGlyphKey key{request.font.value, request.glyph.value};
    std::optional<bool> known;
    {
      std::lock_guard memo(state_->color_glyph_mutex);
      auto found = state_->color_glyphs.find(key);
      if (found != state_->color_glyphs.end()) known = found->second;
    }
    if (!known) {
      bool color = false;
      {
        std::shared_lock read(state_->store.lock());
        const StoredFace* stored = state_->store.find(request.font);
        if (stored != nullptr) color = offers_color(stored->reader.get(), request.glyph.value, state_->color_formats);
      }
      std::lock_guard memo(state_->color_glyph_mutex);
      state_->color_glyphs.emplace(key, color);
      known = color;
    }
    request.color_glyph = *known ? 1 : 0;
  }
  PaintKeyCacheKey cache_key{};
  // Kinds 0 and 1 ignore the colour, so every colour shares their key.
  if (request.raster_kind == 2) {
    for (int i = 0; i < 4; ++i) cache_key.color[i] = std::bit_cast<std::uint32_t>(request.color[i]);
  }
  cache_key.raster_kind = request.raster_kind;
  cache_key.color_glyph = request.color_glyph;
  {
    std::lock_guard cache(state_->paint_key_mutex);
    if (const auto* hit = state_->paint_keys.find(cache_key)) return *hit;
  }
  text_system::GlyphPaintKey key;
  {
    std::lock_guard rasterizer(state_->rasterizer_mutex);
    key = state_->rasterizer->paint_key(request);
  }
  std::lock_guard cache(state_->paint_key_mutex);
  state_->paint_keys.insert(cache_key, key);
  return key;
}

std::uint8_t EngineTextSystem::rendering_mode(FontId, float) { return 1; }

std::size_t EngineTextSystem::shaping_cache_size() {
  std::lock_guard guard(state_->shaping_cache_mutex);
  return state_->shaping_cache.size();
}

std::size_t EngineTextSystem::paragraph_cache_size() {
  std::lock_guard guard(state_->paragraph_cache_mutex);
  return state_->paragraph_cache.size();
}

}  // namespace zeph::text
