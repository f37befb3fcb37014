#include "blob.hpp"

#include <atomic>

namespace zeph::text {

BlobHandle make_blob(text_system::FontData data) {
  static std::atomic<std::uint64_t> next_identity{1};
  auto blob = std::make_shared<Blob>();
  blob->data = std::move(data);
  blob->identity = next_identity.fetch_add(1, std::memory_order_relaxed);
  return blob;
}

namespace {
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) | (std::uint32_t(bytes[at + 2]) << 8) |
         std::uint32_t(bytes[at + 3]);
}
}  // namespace

bool has_sfnt_signature(std::span<const std::uint8_t> bytes) { return sfnt_face_count(bytes) > 0; }

std::uint32_t sfnt_face_count(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12) return 0;
  const std::uint32_t tag = be32(bytes, 0);
  if (tag == 0x00010000u || tag == 0x74727565u /* true */ || tag == 0x4F54544Fu /* OTTO */) return 1;
  if (tag == 0x74746366u /* ttcf */) return be32(bytes, 8);
  return 0;
}

}  // namespace zeph::text
