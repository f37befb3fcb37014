#pragma once

// The faces handed out as FontIds, append-only. An id is the face's index
// with the top bit set; interning the same face, instance and synthesis
// again gives the same id.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "blob.hpp"
#include "zeph/text_system/font.hpp"

struct hb_face_t;
struct hb_font_t;

namespace zeph::text {

struct StoredFace {
  std::vector<std::int16_t> coordinates;
  std::vector<text_system::FontVariation> variations;
  BlobHandle blob;
  std::uint32_t face_index = 0;
  bool embolden = false;
  std::optional<float> skew;
  bool is_color_font = false;
  // The reader at this instance's coordinates (font units).
  std::shared_ptr<hb_font_t> reader;
};

struct InternRequest {
  BlobHandle blob;
  std::uint32_t face_index = 0;
  // Normalised 2.14 coordinates the shaper used; may be shorter than the
  // face's axis count.
  std::vector<std::int16_t> coordinates;
  std::vector<text_system::FontVariation> variations;
  bool embolden = false;
  std::optional<float> skew;
};

inline constexpr std::uint64_t kFontIdBit = 1ULL << 63;

class FontStore {
 public:
  FontStore();
  ~FontStore();
  FontStore(const FontStore&) = delete;
  FontStore& operator=(const FontStore&) = delete;

  // Takes the write lock.
  std::expected<text_system::FontId, text_system::TextError> intern(const InternRequest& request);
  // The caller holds the lock (shared or exclusive).
  const StoredFace* find(text_system::FontId id) const;
  std::shared_mutex& lock() const { return lock_; }

  // The reader's face for a blob, made once (used by the shaper as well).
  // The caller holds the write lock.
  std::shared_ptr<hb_face_t> face_for(const BlobHandle& blob, std::uint32_t face_index);

 private:
  struct Key {
    std::uint64_t data_identity;
    std::uint32_t face_index;
    std::vector<std::int16_t> coordinates;
    bool embolden;
    bool has_skew;
    std::uint32_t skew_bits;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  mutable std::shared_mutex lock_;
  std::vector<StoredFace> faces_;
  std::unordered_map<Key, std::size_t, KeyHash> index_;
  std::unordered_map<std::uint64_t, std::shared_ptr<hb_face_t>> reader_faces_;
};

text_system::TextError missing_font_error(text_system::FontId id);

// Debug forms used in error texts.
std::string debug_variations(const std::vector<text_system::FontVariation>& variations);
std::string debug_float(float value);

}  // namespace zeph::text
