#include <unordered_map>

#include "quarn_build_target/serialized_file.hpp"

namespace quarn_build_target::build_target {
namespace {

bool read_type(ByteCursor& cursor, std::uint32_t version, bool has_trees, SerializedType& type) {
  const auto class_id = cursor.i32();
  if (!class_id) return false;
  type.class_id = *class_id;
  if (version >= 16) cursor.skip(1);  // stripped flag
  if (version >= 17) cursor.skip(2);  // script type index
  if (version >= 13) {
    const bool script_id = version < 16 ? *class_id < 0 : *class_id == 114;
    if (script_id) cursor.skip(16);
    cursor.skip(16);
  }
  if (!has_trees) return true;
  if (version < 23) {
    const bool blob = version == 10 || version >= 12;
    type.tree = blob ? read_type_tree_blob(cursor, version) : read_type_tree_recursive(cursor, version);
    if (!type.tree) return false;
  } else {
    cursor.skip(16);
    const auto length = cursor.u32();
    if (!length || *length > cursor.remaining()) return false;
    if (*length > 0) {
      const std::string_view blob = cursor.buffer().substr(static_cast<std::size_t>(cursor.position()), *length);
      ByteCursor tree_cursor(blob, cursor.big_endian());
      type.tree = read_type_tree_blob(tree_cursor, version);
      if (!type.tree) return false;
      cursor.skip(*length);
    }
  }
  if (version >= 21) {
    const auto dependencies = cursor.i32();
    if (!dependencies) return false;
    if (*dependencies > 0) {
      if (cursor.remaining() < static_cast<std::uint64_t>(*dependencies) * 4) return false;
      cursor.skip(static_cast<std::uint64_t>(*dependencies) * 4);
    }
  }
  return true;
}

bool read_object(ByteCursor& cursor, std::uint32_t version, bool big_ids, const SerializedFile& file,
                 std::int64_t& path_id, ObjectEntry& entry) {
  std::optional<std::int64_t> id;
  if (big_ids) {
    id = cursor.i64();
  } else if (version >= 14) {
    cursor.align4();
    id = cursor.i64();
  } else if (const auto small = cursor.i32()) {
    id = *small;
  }
  if (!id) return false;
  path_id = *id;
  std::optional<std::uint64_t> byte_start;
  if (version >= 22) {
    byte_start = cursor.u64();
  } else if (const auto start32 = cursor.u32()) {
    byte_start = *start32;
  }
  if (!byte_start) return false;
  entry.data_start = *byte_start + file.data_offset;
  cursor.skip(4);  // byte size
  const auto type_id = cursor.i32();
  if (!type_id) return false;
  if (version < 16) {
    cursor.skip(2);  // class id
    entry.type_found = false;
    for (std::size_t i = 0; i < file.types.size(); ++i) {
      if (file.types[i].class_id == *type_id) {
        entry.type_found = true;
        entry.type_index = i;
        break;
      }
    }
    if (version <= 10) cursor.skip(2);  // destroyed flag
  } else {
    entry.type_found = *type_id >= 0 && static_cast<std::size_t>(*type_id) < file.types.size();
    entry.type_index = entry.type_found ? static_cast<std::size_t>(*type_id) : 0;
  }
  if (version >= 11 && version <= 16) {
    cursor.skip(2);                                   // script type index
    if (version >= 15) cursor.skip(1);                // stripped flag
  }
  return true;
}

}  // namespace

std::optional<SerializedFile> parse_serialized_file(std::string_view bytes) {
  if (bytes.size() < 16) return std::nullopt;
  ByteCursor cursor(bytes, true);
  const auto metadata_size = cursor.u32();
  const auto file_size = cursor.u32();
  const auto version = cursor.u32();
  const auto data_offset = cursor.u32();
  SerializedFile file;
  file.format_version = *version;
  file.data_offset = *data_offset;
  std::uint8_t order = 0;
  if (*version < 9) {
    const std::int64_t start = static_cast<std::int64_t>(*file_size) - static_cast<std::int64_t>(*metadata_size);
    if (start < 0 || static_cast<std::uint64_t>(start) >= bytes.size()) return std::nullopt;
    order = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(start)]);
    cursor.set_position(start + 1);
  } else {
    if (bytes.size() == 16) return std::nullopt;
    order = *cursor.u8();
    cursor.skip(3);
    if (*version >= 22) {
      if (!cursor.u32() || !cursor.u64()) return std::nullopt;
      const auto offset64 = cursor.u64();
      if (!offset64 || !cursor.u64()) return std::nullopt;
      file.data_offset = *offset64;
    }
  }
  file.big_endian = order != 0;
  cursor.set_big_endian(file.big_endian);

  if (*version >= 7) (void)cursor.nul_text();  // editor version
  if (*version >= 8 && !cursor.u32()) return std::nullopt;  // target platform
  bool has_trees = true;
  if (*version >= 13) {
    const auto flag = cursor.u8();
    if (!flag) return std::nullopt;
    has_trees = *flag != 0;
  }
  const auto type_count = cursor.i32();
  if (!type_count) return std::nullopt;
  for (std::int32_t i = 0; i < *type_count; ++i) {
    SerializedType type;
    if (!read_type(cursor, *version, has_trees, type)) return std::nullopt;
    file.types.push_back(std::move(type));
  }
  bool big_ids = false;
  if (*version >= 7 && *version <= 13) {
    const auto flag = cursor.i32();
    if (!flag) return std::nullopt;
    big_ids = *flag != 0;
  }
  const auto object_count = cursor.i32();
  if (!object_count) return std::nullopt;
  std::unordered_map<std::int64_t, std::size_t> positions;
  for (std::int32_t i = 0; i < *object_count; ++i) {
    std::int64_t path_id = 0;
    ObjectEntry entry;
    if (!read_object(cursor, *version, big_ids, file, path_id, entry)) return std::nullopt;
    const auto [at, inserted] = positions.try_emplace(path_id, file.objects.size());
    if (inserted) {
      file.objects.push_back(entry);
    } else {
      file.objects[at->second] = entry;
    }
  }
  return file;
}

}  // namespace quarn_build_target::build_target
