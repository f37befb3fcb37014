#pragma once

// Writes small serialized files for the reader's tests: any format version,
// either byte order, blob or recursive trees (as the version asks), names
// from the built-in table or the tree's own string buffer.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_build_target/serialized_file.hpp"

namespace build_target_test {

using quarn_build_target::build_target::TypeTreeNode;

class Bytes {
 public:
  explicit Bytes(bool big_endian) : big_endian_(big_endian) {}
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { number(v, 2); }
  void u32(std::uint32_t v) { number(v, 4); }
  void u64(std::uint64_t v) { number(v, 8); }
  void i32(std::int32_t v) { number(static_cast<std::uint32_t>(v), 4); }
  void i64(std::int64_t v) { number(static_cast<std::uint64_t>(v), 8); }
  void f32(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    number(bits, 4);
  }
  void raw(std::string_view bytes) { out_ += bytes; }
  void text(std::string_view t) {
    out_ += t;
    out_ += '\0';
  }
  void zeros(std::size_t n) { out_.append(n, '\0'); }
  void align4() {
    while (out_.size() % 4 != 0) out_ += '\0';
  }
  void patch_u32_be(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<char>(v >> (8 * (3 - i)));
  }
  void patch_u64_be(std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_[at + i] = static_cast<char>(v >> (8 * (7 - i)));
  }
  std::size_t size() const { return out_.size(); }
  std::string& str() { return out_; }
  bool big_endian() const { return big_endian_; }

 private:
  void number(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
      const int shift = big_endian_ ? 8 * (width - 1 - i) : 8 * i;
      out_.push_back(static_cast<char>((v >> shift) & 0xff));
    }
  }
  bool big_endian_;
  std::string out_;
};

inline TypeTreeNode field(std::string type, std::string name, std::vector<TypeTreeNode> children = {},
                          std::uint32_t meta = 0) {
  return TypeTreeNode{std::move(type), std::move(name), meta, std::move(children)};
}

struct FixtureType {
  std::int32_t class_id = 0;
  std::optional<TypeTreeNode> tree;
};

struct FixtureObject {
  std::int64_t path_id = 1;
  std::int32_t type = 0;  // index (16 and above) or class id (below 16)
  std::string data;       // already in the file's byte order
};

struct Fixture {
  std::uint32_t version = 22;
  bool big_endian = false;
  bool trees = true;
  bool common_strings = true;
  std::vector<FixtureType> types;
  std::vector<FixtureObject> objects;
};

inline std::optional<std::uint32_t> common_offset(std::string_view name) {
  static const std::vector<std::string_view> names = {
      "AABB", "AnimationClip", "AnimationCurve", "AnimationState", "Array", "Base", "BitField", "bitset", "bool",
      "char", "ColorRGBA", "Component", "data", "deque", "double", "dynamic_array", "FastPropertyName", "first",
      "float", "Font", "GameObject", "Generic Mono", "GradientNEW", "GUID", "GUIStyle", "int", "list", "long long",
      "map", "Matrix4x4f", "MdFour", "MonoBehaviour", "MonoScript", "m_ByteSize", "m_Curve",
      "m_EditorClassIdentifier", "m_EditorHideFlags", "m_Enabled", "m_ExtensionPtr", "m_GameObject", "m_Index",
      "m_IsArray", "m_IsStatic", "m_MetaFlag", "m_Name", "m_ObjectHideFlags", "m_PrefabInternal",
      "m_PrefabParentObject", "m_Script", "m_StaticEditorFlags", "m_Type", "m_Version", "Object", "pair",
      "PPtr<Component>", "PPtr<GameObject>", "PPtr<Material>", "PPtr<MonoBehaviour>", "PPtr<MonoScript>",
      "PPtr<Object>", "PPtr<Prefab>", "PPtr<Sprite>", "PPtr<TextAsset>", "PPtr<Texture>", "PPtr<Texture2D>",
      "PPtr<Transform>", "Prefab", "Quaternionf", "Rectf", "RectInt", "RectOffset", "second", "set", "short",
      "size", "SInt16", "SInt32", "SInt64", "SInt8", "staticvector", "string", "TextAsset", "TextMesh", "Texture",
      "Texture2D", "Transform", "TypelessData", "UInt16", "UInt32", "UInt64", "UInt8", "unsigned int",
      "unsigned long long", "unsigned short", "vector", "Vector2f", "Vector3f", "Vector4f",
      "m_ScriptingClassIdentifier", "Gradient", "Type*", "int2_storage", "int3_storage", "BoundsInt",
      "m_CorrespondingSourceObject", "m_PrefabInstance", "m_PrefabAsset", "FileSize", "Hash128"};
  std::uint32_t at = 0;
  for (std::string_view n : names) {
    if (n == name) return at;
    at += static_cast<std::uint32_t>(n.size()) + 1;
  }
  return std::nullopt;
}

inline void blob_nodes(const TypeTreeNode& node, int level, bool common, Bytes& table, std::string& strings,
                       std::uint32_t version) {
  const auto offset_of = [&](const std::string& name) -> std::uint32_t {
    if (common) {
      if (const auto at = common_offset(name)) return *at | 0x8000'0000u;
    }
    const auto at = static_cast<std::uint32_t>(strings.size());
    strings += name;
    strings += '\0';
    return at;
  };
  table.u16(1);
  table.u8(static_cast<std::uint8_t>(level));
  table.u8(0);
  table.u32(offset_of(node.type));
  table.u32(offset_of(node.name));
  table.i32(-1);
  table.i32(0);
  table.u32(node.meta_flags);
  if (version >= 19) table.u64(0);
  for (const auto& child : node.children) blob_nodes(child, level + 1, common, table, strings, version);
}

inline std::size_t count_nodes(const TypeTreeNode& node) {
  std::size_t n = 1;
  for (const auto& child : node.children) n += count_nodes(child);
  return n;
}

// A blob-encoded tree; `tag` is written for version 0 and above 22.
inline void write_blob(Bytes& out, const TypeTreeNode& root, std::uint32_t version, bool common) {
  if (version == 0 || version > 22) {
    out.raw("tthm");
    out.u32(version);
  }
  Bytes table(out.big_endian());
  std::string strings;
  blob_nodes(root, 0, common, table, strings, version);
  out.i32(static_cast<std::int32_t>(count_nodes(root)));
  out.i32(static_cast<std::int32_t>(strings.size()));
  out.raw(table.str());
  out.raw(strings);
}

inline void write_recursive(Bytes& out, const TypeTreeNode& node, std::uint32_t version) {
  out.text(node.type);
  out.text(node.name);
  out.i32(-1);
  if (version == 2) out.i32(0);
  if (version != 3) out.i32(0);
  out.i32(0);
  out.i32(1);
  if (version != 3) out.u32(node.meta_flags);
  out.i32(static_cast<std::int32_t>(node.children.size()));
  for (const auto& child : node.children) write_recursive(out, child, version);
}

inline void write_metadata(Bytes& out, const Fixture& f, const std::vector<std::uint64_t>& starts) {
  const std::uint32_t v = f.version;
  if (v >= 7) out.text("2022.3.5f1");
  if (v >= 8) out.u32(19);
  if (v >= 13) out.u8(f.trees ? 1 : 0);
  out.i32(static_cast<std::int32_t>(f.types.size()));
  for (const auto& type : f.types) {
    out.i32(type.class_id);
    if (v >= 16) out.u8(0);
    if (v >= 17) out.u16(0xffff);
    if (v >= 13) {
      if (v < 16 ? type.class_id < 0 : type.class_id == 114) out.zeros(16);
      out.zeros(16);
    }
    if (!f.trees) continue;
    const TypeTreeNode empty;
    const TypeTreeNode& tree = type.tree ? *type.tree : empty;
    if (v < 23) {
      if (v == 10 || v >= 12) {
        write_blob(out, tree, v, f.common_strings);
      } else {
        write_recursive(out, tree, v);
      }
    } else {
      out.zeros(16);
      if (!type.tree) {
        out.u32(0);
      } else {
        Bytes blob(out.big_endian());
        write_blob(blob, tree, v, f.common_strings);
        out.u32(static_cast<std::uint32_t>(blob.size()));
        out.raw(blob.str());
      }
    }
    if (v >= 21) out.i32(0);
  }
  if (v >= 7 && v <= 13) out.i32(0);
  out.i32(static_cast<std::int32_t>(f.objects.size()));
  for (std::size_t i = 0; i < f.objects.size(); ++i) {
    const auto& object = f.objects[i];
    if (v >= 14) {
      out.align4();
      out.i64(object.path_id);
    } else {
      out.i32(static_cast<std::int32_t>(object.path_id));
    }
    if (v >= 22) {
      out.u64(starts[i]);
    } else {
      out.u32(static_cast<std::uint32_t>(starts[i]));
    }
    out.u32(static_cast<std::uint32_t>(object.data.size()));
    out.i32(object.type);
    if (v < 16) {
      out.u16(static_cast<std::uint16_t>(object.type));
      if (v <= 10) out.u16(0);
    }
    if (v >= 11 && v <= 16) {
      out.u16(0xffff);
      if (v >= 15) out.u8(0);
    }
  }
}

// Object data laid end to end (each start a multiple of 8), after the
// metadata from version 9 on, before it below.
inline std::string write_file(const Fixture& f) {
  std::vector<std::uint64_t> starts;
  std::string data;
  for (const auto& object : f.objects) {
    while (data.size() % 8 != 0) data += '\0';
    starts.push_back(data.size());
    data += object.data;
  }
  Bytes out(true);
  out.zeros(16);
  if (f.version < 9) {
    out.raw(data);
    const std::size_t metadata_start = out.size();
    Bytes metadata(f.big_endian);
    metadata.u8(f.big_endian ? 1 : 0);
    write_metadata(metadata, f, starts);
    out.raw(metadata.str());
    out.patch_u32_be(0, static_cast<std::uint32_t>(metadata.size()));
    out.patch_u32_be(4, static_cast<std::uint32_t>(out.size()));
    out.patch_u32_be(8, f.version);
    out.patch_u32_be(12, 16);
    (void)metadata_start;
    return out.str();
  }
  out.u8(f.big_endian ? 1 : 0);
  out.zeros(3);
  if (f.version >= 22) out.zeros(28);
  // The metadata follows in the file's own byte order, written into the same
  // buffer so that alignment counts from the file's start.
  Bytes whole(f.big_endian);
  whole.raw(out.str());
  const std::size_t metadata_start = whole.size();
  write_metadata(whole, f, starts);
  const std::size_t metadata_size = whole.size() - metadata_start;
  while (whole.size() % 16 != 0) whole.raw(std::string(1, '\0'));
  const std::size_t data_offset = whole.size();
  whole.raw(data);
  whole.patch_u32_be(0, static_cast<std::uint32_t>(metadata_size));
  whole.patch_u32_be(4, static_cast<std::uint32_t>(whole.size()));
  whole.patch_u32_be(8, f.version);
  whole.patch_u32_be(12, static_cast<std::uint32_t>(data_offset));
  if (f.version >= 22) {
    whole.patch_u32_be(20, static_cast<std::uint32_t>(metadata_size));
    whole.patch_u64_be(24, whole.size());
    whole.patch_u64_be(32, data_offset);
  }
  return whole.str();
}

// The settings object's tree: a name, an aligned flag and the target field.
inline TypeTreeNode settings_tree(std::string target_type = "int") {
  return field("EditorUserBuildSettings", "Base",
               {field("string", "m_Name", {field("Array", "Array", {field("SInt32", "size"), field("char", "data")})}),
                field("bool", "m_Development", {}, quarn_build_target::build_target::kAlignFlag),
                field(std::move(target_type), "m_ActiveBuildTarget")});
}

// Data of settings_tree with an int target.
inline std::string settings_data(bool big_endian, std::int32_t target, std::string_view name = "Settings") {
  Bytes b(big_endian);
  b.u32(static_cast<std::uint32_t>(name.size()));
  b.raw(name);
  b.align4();
  b.u8(1);
  b.align4();
  b.i32(target);
  return b.str();
}

}  // namespace build_target_test
