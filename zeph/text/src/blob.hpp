#pragma once

// One font file's bytes as the text system holds them: the data handle and
// the 64-bit identity that every face cut from these bytes shares.

#include <cstdint>
#include <memory>

#include "zeph/text_system/font.hpp"

namespace zeph::text {

struct Blob {
  text_system::FontData data;
  std::uint64_t identity = 0;
};

using BlobHandle = std::shared_ptr<const Blob>;

// A new identity for every blob made; never reused in the process.
BlobHandle make_blob(text_system::FontData data);

// Whether the bytes start like a font file the scaler and the reader both
// take: an sfnt (TrueType 0x00010000 or "true", CFF "OTTO") or a collection
// ("ttcf"). WOFF and anything else are refused.
bool has_sfnt_signature(std::span<const std::uint8_t> bytes);

// The number of faces in the bytes: 1 for an sfnt, the collection's count
// for "ttcf", 0 for anything else.
std::uint32_t sfnt_face_count(std::span<const std::uint8_t> bytes);

}  // namespace zeph::text
