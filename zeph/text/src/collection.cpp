#include "collection.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fcfreetype.h>
#include FT_MULTIPLE_MASTERS_H

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "foundation/ascii.hpp"

namespace zeph::text {

using text_system::FontStyle;
using text_system::FontVariation;
using text_system::make_tag;

bool CollectionFace::covers(char32_t character) const {
  return charset && FcCharSetHasChar(static_cast<FcCharSet*>(charset.get()), character) == FcTrue;
}

namespace {

std::shared_ptr<void> own_charset(FcCharSet* charset) {
  if (charset == nullptr) return nullptr;
  return std::shared_ptr<void>(FcCharSetCopy(charset), [](void* set) { FcCharSetDestroy(static_cast<FcCharSet*>(set)); });
}

FontStyle style_of(int slant) {
  if (slant >= FC_SLANT_OBLIQUE) return FontStyle::Oblique;
  if (slant >= FC_SLANT_ITALIC) return FontStyle::Italic;
  return FontStyle::Normal;
}

// fontconfig's width numbers are the percentages style sheets use.
void read_pattern(FcPattern* pattern, CollectionFace& face) {
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    std::string name(reinterpret_cast<const char*>(family));
    if (std::find(face.families.begin(), face.families.end(), name) == face.families.end()) face.families.push_back(name);
  }
  FcValue value;
  if (FcPatternGet(pattern, FC_WEIGHT, 0, &value) == FcResultMatch) {
    if (value.type == FcTypeRange) {
      double low = 0, high = 0;
      FcRangeGetDouble(value.u.r, &low, &high);
      face.weight_min = static_cast<float>(FcWeightToOpenTypeDouble(low));
      face.weight_max = static_cast<float>(FcWeightToOpenTypeDouble(high));
    } else if (value.type == FcTypeInteger || value.type == FcTypeDouble) {
      const double weight = value.type == FcTypeInteger ? value.u.i : value.u.d;
      face.weight_min = face.weight_max = static_cast<float>(FcWeightToOpenTypeDouble(weight));
    }
  }
  if (FcPatternGet(pattern, FC_WIDTH, 0, &value) == FcResultMatch) {
    if (value.type == FcTypeRange) {
      double low = 0, high = 0;
      FcRangeGetDouble(value.u.r, &low, &high);
      face.width_min = static_cast<float>(low);
      face.width_max = static_cast<float>(high);
    } else if (value.type == FcTypeInteger || value.type == FcTypeDouble) {
      face.width_min = face.width_max = static_cast<float>(value.type == FcTypeInteger ? value.u.i : value.u.d);
    }
  }
  int slant = FC_SLANT_ROMAN;
  if (FcPatternGetInteger(pattern, FC_SLANT, 0, &slant) == FcResultMatch) face.style = style_of(slant);
  FcCharSet* charset = nullptr;
  if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &charset) == FcResultMatch) face.charset = own_charset(charset);
  FcBool color = FcFalse;
  if (FcPatternGetBool(pattern, FC_COLOR, 0, &color) == FcResultMatch) face.color = color == FcTrue;
}

// Which axes a variable face has; the weight and width ranges then come
// from the axes, so any weight inside is served exactly.
void read_axes(FT_Face ft_face, CollectionFace& face) {
  if (!FT_HAS_MULTIPLE_MASTERS(ft_face)) return;
  FT_MM_Var* mm = nullptr;
  if (FT_Get_MM_Var(ft_face, &mm) != 0) return;
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    const FT_Var_Axis& axis = mm->axis[i];
    const float low = static_cast<float>(axis.minimum) / 65536.0f;
    const float high = static_cast<float>(axis.maximum) / 65536.0f;
    if (axis.tag == make_tag("wght")) {
      face.weight_axis = true;
      face.weight_min = low;
      face.weight_max = high;
    } else if (axis.tag == make_tag("wdth")) {
      face.width_axis = true;
      face.width_min = low;
      face.width_max = high;
    }
  }
  FT_Done_MM_Var(ft_face->glyph->library, mm);
}

FT_Library reader_library() {
  // One library for reading registered faces; guarded by the collection
  // mutex of every caller, and by this once-flag for its creation.
  static FT_Library library = [] {
    FT_Library made = nullptr;
    FT_Init_FreeType(&made);
    return made;
  }();
  return library;
}

std::mutex& reader_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Distance of a value from a range, for matching variable faces.
float distance(float value, float low, float high) {
  if (value < low) return low - value;
  if (value > high) return value - high;
  return 0.0f;
}

// The faces of one family that survive the width, style and weight steps of
// style-sheet matching; returns the index of the chosen face.
std::optional<std::size_t> pick(const std::vector<CollectionFace>& faces, const std::vector<std::size_t>& family,
                                const FaceRequest& request) {
  if (family.empty()) return std::nullopt;
  std::vector<std::size_t> candidates = family;

  // Width: an exact (or covering) width wins; otherwise narrower widths
  // first when normal or narrower is asked, wider ones first otherwise.
  auto width_rank = [&](const CollectionFace& face) {
    const float d = distance(request.width, face.width_min, face.width_max);
    if (d == 0.0f) return std::pair{0, 0.0f};
    const bool narrower = face.width_max < request.width;
    const bool prefer_narrower = request.width <= 100.0f;
    return std::pair{narrower == prefer_narrower ? 1 : 2, d};
  };
  auto best_width = width_rank(faces[candidates[0]]);
  for (std::size_t i : candidates) best_width = std::min(best_width, width_rank(faces[i]));
  std::erase_if(candidates, [&](std::size_t i) { return width_rank(faces[i]) != best_width; });

  // Style: italic falls back to oblique then normal; oblique to italic then
  // normal; normal to oblique then italic.
  auto style_rank = [&](FontStyle style) {
    static constexpr int order[3][3] = {{0, 2, 1}, {2, 0, 1}, {2, 1, 0}};
    return order[static_cast<int>(request.style)][static_cast<int>(style)];
  };
  int best_style = 3;
  for (std::size_t i : candidates) best_style = std::min(best_style, style_rank(faces[i].style));
  std::erase_if(candidates, [&](std::size_t i) { return style_rank(faces[i].style) != best_style; });

  // Weight: 400..500 looks up to 500 first, then down, then up past 500;
  // below 400 looks down first; above 500 looks up first.
  const float w = request.weight;
  auto weight_rank = [&](const CollectionFace& face) {
    if (distance(w, face.weight_min, face.weight_max) == 0.0f) return std::pair{0, 0.0f};
    const bool below = face.weight_max < w;
    const float d = below ? w - face.weight_max : face.weight_min - w;
    if (w >= 400.0f && w <= 500.0f) {
      if (!below && face.weight_min <= 500.0f) return std::pair{1, d};
      if (below) return std::pair{2, d};
      return std::pair{3, d};
    }
    if (w < 400.0f) return std::pair{below ? 1 : 2, d};
    return std::pair{below ? 2 : 1, d};
  };
  std::size_t chosen = candidates[0];
  for (std::size_t i : candidates) {
    if (weight_rank(faces[i]) < weight_rank(faces[chosen])) chosen = i;
  }
  return chosen;
}

}  // namespace

FontCollection::FontCollection(bool include_system_fonts) : include_system_fonts_(include_system_fonts) {
  if (!include_system_fonts) return;
  FcConfig* config = FcInitLoadConfigAndFonts();
  config_ = config;
  if (config == nullptr) return;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_WIDTH, FC_SLANT, FC_CHARSET,
                                          FC_COLOR, FC_VARIABLE, static_cast<char*>(nullptr));
  FcFontSet* set = FcFontList(config, pattern, objects);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  if (set == nullptr) return;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    // Named instances of a variable face are served by the face itself.
    if ((index >> 16) != 0) continue;
    CollectionFace face;
    face.path = reinterpret_cast<const char*>(file);
    face.face_index = static_cast<std::uint32_t>(index);
    read_pattern(font, face);
    FcBool variable = FcFalse;
    if (FcPatternGetBool(font, FC_VARIABLE, 0, &variable) == FcResultMatch && variable == FcTrue) {
      // Ranges come from the file's axes when the face is opened.
      face.weight_axis = face.weight_min != face.weight_max;
      face.width_axis = face.width_min != face.width_max;
    }
    if (face.families.empty()) continue;
    faces_.push_back(std::move(face));
  }
  FcFontSetDestroy(set);
  // Keep one order for the same fonts whatever order the cache listed them.
  std::stable_sort(faces_.begin(), faces_.end(), [](const CollectionFace& a, const CollectionFace& b) {
    return std::tie(a.path, a.face_index) < std::tie(b.path, b.face_index);
  });
}

FontCollection::~FontCollection() {
  if (config_ != nullptr) FcConfigDestroy(static_cast<FcConfig*>(config_));
}

std::vector<CollectionFace> FontCollection::read_faces(const BlobHandle& blob) {
  std::vector<CollectionFace> faces;
  const auto bytes = blob->data.bytes();
  const std::uint32_t count = sfnt_face_count(bytes);
  std::lock_guard guard(reader_mutex());
  FT_Library library = reader_library();
  if (library == nullptr) return faces;
  for (std::uint32_t index = 0; index < count; ++index) {
    FT_Face ft_face = nullptr;
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(index),
                           &ft_face) != 0) {
      continue;
    }
    FcPattern* pattern = FcFreeTypeQueryFace(ft_face, reinterpret_cast<const FcChar8*>(""), index, nullptr);
    if (pattern != nullptr) {
      CollectionFace face;
      face.blob = blob;
      face.face_index = index;
      read_pattern(pattern, face);
      read_axes(ft_face, face);
      FcPatternDestroy(pattern);
      if (!face.families.empty()) faces.push_back(std::move(face));
    }
    FT_Done_Face(ft_face);
  }
  return faces;
}

void FontCollection::add_faces(std::vector<CollectionFace> faces) {
  for (CollectionFace& face : faces) faces_.push_back(std::move(face));
  fallback_order_ready_ = false;
}

std::vector<std::string> FontCollection::family_names() const {
  std::vector<std::string> names;
  for (const CollectionFace& face : faces_) names.insert(names.end(), face.families.begin(), face.families.end());
  return names;
}

FaceMatch FontCollection::match_face(std::size_t index, const FaceRequest& request) {
  BlobHandle blob = blob_of(index);
  const CollectionFace& face = faces_[index];
  FaceMatch match;
  match.face = index;
  match.blob = std::move(blob);
  match.face_index = face.face_index;
  if (face.weight_axis) {
    match.variations.push_back({make_tag("wght"), std::clamp(request.weight, face.weight_min, face.weight_max)});
  }
  if (face.width_axis) {
    match.variations.push_back({make_tag("wdth"), std::clamp(request.width, face.width_min, face.width_max)});
  }
  // Bold asked of a face of medium weight or lighter is drawn emboldened;
  // italic or oblique asked of an upright face is drawn skewed.
  const float served_weight = face.weight_axis ? std::clamp(request.weight, face.weight_min, face.weight_max)
                                               : face.weight_max;
  match.embolden = request.weight >= 600.0f && served_weight <= 500.0f;
  if (request.style != FontStyle::Normal && face.style == FontStyle::Normal) match.skew = kSyntheticSkewDegrees;
  return match;
}

std::optional<FaceMatch> FontCollection::match_family(std::string_view family, const FaceRequest& request) {
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    for (const std::string& name : faces_[i].families) {
      if (foundation::ascii_iequals(name, family)) {
        members.push_back(i);
        break;
      }
    }
  }
  // A variable face's ranges are only known once its file is opened.
  for (std::size_t i : members) {
    CollectionFace& face = faces_[i];
    if (!face.path.empty() && (face.weight_axis || face.width_axis) && !face.blob) (void)blob_of(i);
  }
  auto chosen = pick(faces_, members, request);
  if (!chosen) return std::nullopt;
  return match_face(*chosen, request);
}

std::optional<FaceMatch> FontCollection::query(std::span<const std::string> families, const FaceRequest& request) {
  for (const std::string& family : families) {
    if (auto match = match_family(family, request)) return match;
  }
  return std::nullopt;
}

BlobHandle FontCollection::blob_of(std::size_t index) {
  CollectionFace& face = faces_[index];
  if (face.blob) return face.blob;
  // Faces of one collection file share one blob and one identity.
  for (const CollectionFace& other : faces_) {
    if (other.blob && other.path == face.path) {
      face.blob = other.blob;
      return face.blob;
    }
  }
  std::ifstream in(face.path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  face.blob = make_blob(text_system::FontData::owned(std::move(bytes)));
  if (face.weight_axis || face.width_axis) {
    std::lock_guard guard(reader_mutex());
    FT_Face ft_face = nullptr;
    const auto data = face.blob->data.bytes();
    if (FT_New_Memory_Face(reader_library(), data.data(), static_cast<FT_Long>(data.size()),
                           static_cast<FT_Long>(face.face_index), &ft_face) == 0) {
      read_axes(ft_face, face);
      FT_Done_Face(ft_face);
    }
  }
  return face.blob;
}

const std::vector<std::size_t>& FontCollection::fallback_order() {
  if (fallback_order_ready_) return fallback_order_;
  fallback_order_.clear();
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    if (faces_[i].path.empty()) fallback_order_.push_back(i);
  }
  if (include_system_fonts_ && config_ != nullptr) {
    std::map<std::pair<std::string, std::uint32_t>, std::size_t> by_file;
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      if (!faces_[i].path.empty()) by_file[{faces_[i].path, faces_[i].face_index}] = i;
    }
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(static_cast<FcConfig*>(config_), pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultMatch;
    FcFontSet* sorted = FcFontSort(static_cast<FcConfig*>(config_), pattern, FcFalse, nullptr, &result);
    std::vector<bool> taken(faces_.size(), false);
    if (sorted != nullptr) {
      for (int i = 0; i < sorted->nfont; ++i) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
        auto found = by_file.find({reinterpret_cast<const char*>(file), static_cast<std::uint32_t>(index & 0xFFFF)});
        if (found != by_file.end() && !taken[found->second]) {
          taken[found->second] = true;
          fallback_order_.push_back(found->second);
        }
      }
      FcFontSetDestroy(sorted);
    }
    FcPatternDestroy(pattern);
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      if (!faces_[i].path.empty() && !taken[i]) fallback_order_.push_back(i);
    }
  }
  fallback_order_ready_ = true;
  return fallback_order_;
}

}  // namespace zeph::text
