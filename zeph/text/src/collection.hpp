#pragma once

// The text system's own font collection: the system's faces as fontconfig
// lists them once, plus faces registered at run time. Families compare
// case-insensitively; inside a family a request is matched by width, then
// style, then weight, the way style sheets match faces. Not thread-safe:
// the text system guards it with its collection mutex.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "blob.hpp"
#include "zeph/text_system/font.hpp"

namespace zeph::text {

// The synthetic oblique angle used when italic is asked of an upright face.
inline constexpr float kSyntheticSkewDegrees = 14.0f;

struct CollectionFace {
  // Empty for registered faces; their blob is always present.
  std::string path;
  BlobHandle blob;
  std::uint32_t face_index = 0;
  std::vector<std::string> families;
  // CSS weights; a variable face with a weight axis spans its range.
  float weight_min = 400.0f;
  float weight_max = 400.0f;
  float width_min = 100.0f;
  float width_max = 100.0f;
  text_system::FontStyle style = text_system::FontStyle::Normal;
  bool weight_axis = false;
  bool width_axis = false;
  bool color = false;
  // fontconfig's character set of the face (owned).
  std::shared_ptr<void> charset;

  bool covers(char32_t character) const;
};

// A face chosen for a request, with the instance and synthesis to use.
struct FaceMatch {
  std::size_t face = 0;
  BlobHandle blob;
  std::uint32_t face_index = 0;
  std::vector<text_system::FontVariation> variations;
  bool embolden = false;
  std::optional<float> skew;
};

struct FaceRequest {
  float weight = 400.0f;
  float width = 100.0f;
  text_system::FontStyle style = text_system::FontStyle::Normal;
};

class FontCollection {
 public:
  explicit FontCollection(bool include_system_fonts);
  ~FontCollection();
  FontCollection(const FontCollection&) = delete;
  FontCollection& operator=(const FontCollection&) = delete;

  // The faces a buffer holds, or an empty list when it holds none that the
  // reader and the scaler both take.
  static std::vector<CollectionFace> read_faces(const BlobHandle& blob);
  void add_faces(std::vector<CollectionFace> faces);

  std::vector<std::string> family_names() const;

  // The first family of the list that exists, matched within; nothing when
  // no family exists.
  std::optional<FaceMatch> query(std::span<const std::string> families, const FaceRequest& request);
  // The match within one family, or nothing when the collection lacks it.
  std::optional<FaceMatch> match_family(std::string_view family, const FaceRequest& request);
  // A face's match at the request (its instance and synthesis).
  FaceMatch match_face(std::size_t face, const FaceRequest& request);

  const std::vector<CollectionFace>& faces() const { return faces_; }
  // Every face in fallback order: registered faces first, then the system's
  // in fontconfig's order for a sans-serif request.
  const std::vector<std::size_t>& fallback_order();
  // Loads a system face's file on first use.
  BlobHandle blob_of(std::size_t face);

 private:
  std::vector<CollectionFace> faces_;
  std::vector<std::size_t> fallback_order_;
  bool fallback_order_ready_ = false;
  bool include_system_fonts_ = false;
  void* config_ = nullptr;
};

}  // namespace zeph::text
