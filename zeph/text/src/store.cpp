#include "store.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <mutex>

namespace zeph::text {

using text_system::FontId;
using text_system::TextError;
using text_system::TextErrorKind;

std::string debug_float(float value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e16f) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value)).ptr;
    return std::string(buffer, end) + ".0";
  }
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string debug_variations(const std::vector<text_system::FontVariation>& variations) {
  std::string text = "[";
  for (std::size_t i = 0; i < variations.size(); ++i) {
    if (i != 0) text += ", ";
    text += "FontVariation { tag: " + std::to_string(variations[i].tag) + ", value: " + debug_float(variations[i].value) +
            " }";
  }
  return text + "]";
}

namespace {
std::string debug_coordinates(const std::vector<std::int16_t>& coordinates) {
  std::string text = "[";
  for (std::size_t i = 0; i < coordinates.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(coordinates[i]);
  }
  return text + "]";
}

bool has_table(hb_face_t* face, const char (&tag)[5]) {
  hb_blob_t* table = hb_face_reference_table(face, hb_tag_from_string(tag, 4));
  const bool present = hb_blob_get_length(table) > 0;
  hb_blob_destroy(table);
  return present;
}
}  // namespace

TextError missing_font_error(FontId id) {
  return TextError{TextErrorKind::MissingFontId, "FontId(" + std::to_string(id.value) + ") is missing from the font store",
                   {}};
}

std::size_t FontStore::KeyHash::operator()(const Key& key) const {
  std::size_t seed = std::hash<std::uint64_t>{}(key.data_identity) ^ (std::size_t{key.face_index} << 1);
  for (std::int16_t c : key.coordinates) seed = seed * 31 + static_cast<std::uint16_t>(c);
  seed = seed * 31 + (key.embolden ? 1 : 0);
  seed = seed * 31 + (key.has_skew ? key.skew_bits : 0x9e3779b9u);
  return seed;
}

FontStore::FontStore() = default;
FontStore::~FontStore() = default;

std::shared_ptr<hb_face_t> FontStore::face_for(const BlobHandle& blob, std::uint32_t face_index) {
  const std::uint64_t key = (blob->identity << 16) ^ face_index;
  auto found = reader_faces_.find(key);
  if (found != reader_faces_.end()) return found->second;
  const auto bytes = blob->data.bytes();
  // The blob handle stays alive in every stored face that uses this face,
  // and the cache holds it too, so the reader may borrow the bytes.
  auto* keep = new BlobHandle(blob);
  hb_blob_t* hb_blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                      HB_MEMORY_MODE_READONLY, keep, [](void* held) { delete static_cast<BlobHandle*>(held); });
  std::shared_ptr<hb_face_t> face(hb_face_create(hb_blob, face_index), hb_face_destroy);
  hb_blob_destroy(hb_blob);
  hb_face_make_immutable(face.get());
  reader_faces_.emplace(key, face);
  return face;
}

std::expected<FontId, TextError> FontStore::intern(const InternRequest& request) {
  std::unique_lock write(lock_);
  const auto bytes = request.blob->data.bytes();
  if (request.face_index >= sfnt_face_count(bytes)) {
    return std::unexpected(
        TextError{TextErrorKind::Interning, "cannot intern a face that the font reader cannot parse", {}});
  }
  std::shared_ptr<hb_face_t> face = face_for(request.blob, request.face_index);
  if (hb_face_get_glyph_count(face.get()) == 0) {
    return std::unexpected(
        TextError{TextErrorKind::Interning, "cannot intern a face that the font reader cannot parse", {}});
  }
  const unsigned axes = hb_ot_var_get_axis_count(face.get());
  if (request.coordinates.size() > axes) {
    return std::unexpected(
        TextError{TextErrorKind::Interning, "shaped location has more coordinates than the selected face", {}});
  }
  std::vector<std::int16_t> shaped = request.coordinates;
  shaped.resize(axes, 0);

  std::vector<hb_variation_t> settings;
  for (const auto& variation : request.variations) settings.push_back({variation.tag, variation.value});
  std::vector<int> normalised(axes, 0);
  if (axes > 0) {
    hb_ot_var_normalize_variations(face.get(), settings.data(), static_cast<unsigned>(settings.size()),
                                   normalised.data(), axes);
  }
  std::vector<std::int16_t> native(normalised.begin(), normalised.end());
  if (native != shaped) {
    return std::unexpected(TextError{TextErrorKind::Interning,
                                     "native font coordinates differ from the shaped instance: design " +
                                         debug_variations(request.variations) + ", native " + debug_coordinates(native) +
                                         ", shaped " + debug_coordinates(shaped),
                                     {}});
  }

  Key key{request.blob->identity,
          request.face_index,
          shaped,
          request.embolden,
          request.skew.has_value(),
          request.skew ? std::bit_cast<std::uint32_t>(*request.skew) : 0u};
  auto hit = index_.find(key);
  if (hit != index_.end()) return FontId{hit->second | kFontIdBit};

  StoredFace stored;
  stored.coordinates = shaped;
  stored.variations = request.variations;
  stored.blob = request.blob;
  stored.face_index = request.face_index;
  stored.embolden = request.embolden;
  stored.skew = request.skew;
  stored.is_color_font =
      has_table(face.get(), "CBDT") || has_table(face.get(), "sbix") || has_table(face.get(), "COLR") || has_table(face.get(), "SVG ");
  std::shared_ptr<hb_font_t> reader(hb_font_create(face.get()), hb_font_destroy);
  if (axes > 0) {
    std::vector<int> coords(shaped.begin(), shaped.end());
    hb_font_set_var_coords_normalized(reader.get(), coords.data(), axes);
  }
  hb_font_make_immutable(reader.get());
  stored.reader = std::move(reader);
  faces_.push_back(std::move(stored));
  const std::size_t index = faces_.size() - 1;
  index_.emplace(std::move(key), index);
  return FontId{index | kFontIdBit};
}

const StoredFace* FontStore::find(FontId id) const {
  if ((id.value & kFontIdBit) == 0) return nullptr;
  const std::uint64_t index = id.value & ~kFontIdBit;
  if (index >= faces_.size()) return nullptr;
  return &faces_[index];
}

}  // namespace zeph::text
