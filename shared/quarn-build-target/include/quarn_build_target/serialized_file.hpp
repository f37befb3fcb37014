#pragma once

// The editor's binary serialized-file format, read as far as the end of its
// object table: the format version, the byte order, the types with their
// type trees and where each object's data starts. The reader works on bytes
// already in memory, keeps no state and logs nothing; every problem is one
// kind of failure (nothing).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_build_target::build_target {

// Reads numbers in one byte order from one buffer. The position may stand
// past the end after a skip; the next fixed-width read then fails.
class ByteCursor {
 public:
  ByteCursor(std::string_view buffer, bool big_endian, std::int64_t position = 0)
      : buffer_(buffer), big_endian_(big_endian), position_(position) {}

  [[nodiscard]] std::string_view buffer() const { return buffer_; }
  [[nodiscard]] bool big_endian() const { return big_endian_; }
  void set_big_endian(bool big_endian) { big_endian_ = big_endian; }
  [[nodiscard]] std::int64_t position() const { return position_; }
  void set_position(std::int64_t position) { position_ = position; }
  // Bytes left from the position (0 past the end or before the start).
  [[nodiscard]] std::uint64_t remaining() const;

  // Each fails, and leaves the position, when fewer bytes than its width remain.
  std::optional<std::uint8_t> u8();
  std::optional<std::int16_t> i16();
  std::optional<std::uint16_t> u16();
  std::optional<std::int32_t> i32();
  std::optional<std::uint32_t> u32();
  std::optional<std::int64_t> i64();
  std::optional<std::uint64_t> u64();
  std::optional<double> f32();
  std::optional<double> f64();
  std::optional<bool> flag();

  // The bytes present of the next `count`; the position moves by `count`.
  std::string take(std::uint64_t count);
  void skip(std::uint64_t count) { (void)take(count); }
  // Text up to a 0 byte (at most 32,767 bytes examined), invalid UTF-8
  // replaced; the position moves past the 0 byte. Never fails.
  std::string nul_text();
  void align4();

 private:
  std::optional<std::uint64_t> fixed(std::size_t width);

  std::string_view buffer_;
  bool big_endian_;
  std::int64_t position_;
};

struct TypeTreeNode {
  std::string type;
  std::string name;
  std::uint32_t meta_flags = 0;
  std::vector<TypeTreeNode> children;
  friend bool operator==(const TypeTreeNode&, const TypeTreeNode&) = default;
};

// Asks for alignment to 4 after the field's value.
inline constexpr std::uint32_t kAlignFlag = 0x4000;

struct SerializedType {
  std::int32_t class_id = 0;
  std::optional<TypeTreeNode> tree;
};

struct ObjectEntry {
  bool type_found = false;
  std::size_t type_index = 0;
  std::uint64_t data_start = 0;  // absolute offset in the file's buffer
};

struct SerializedFile {
  std::uint32_t format_version = 0;
  bool big_endian = false;
  std::uint64_t data_offset = 0;
  std::vector<SerializedType> types;
  std::vector<ObjectEntry> objects;
};

std::optional<SerializedFile> parse_serialized_file(std::string_view bytes);

// A blob-encoded tree at the cursor; the cursor ends behind its string buffer.
std::optional<TypeTreeNode> read_type_tree_blob(ByteCursor& cursor, std::uint32_t format_version);
// A recursive-encoded tree (at most 256 levels).
std::optional<TypeTreeNode> read_type_tree_recursive(ByteCursor& cursor, std::uint32_t format_version);

// A name of the tree's string buffer, or of the built-in table when the top
// bit of the offset is set (its decimal digits when no name starts there).
std::string type_tree_string(std::string_view string_buffer, std::uint32_t offset);

// One node of a tree read as a flat list, its children as indices.
struct FlatTypeNode {
  TypeTreeNode node;  // without children
  int level = 0;
  std::vector<std::size_t> children;
};
TypeTreeNode build_type_node(const std::vector<FlatTypeNode>& nodes, std::size_t index);

}  // namespace quarn_build_target::build_target
