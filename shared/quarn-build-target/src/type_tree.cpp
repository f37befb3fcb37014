#include <array>
#include <string_view>

#include "foundation/utf8.hpp"
#include "quarn_build_target/serialized_file.hpp"

namespace quarn_build_target::build_target {
namespace {

constexpr std::int32_t kMaxTreeCount = 1'048'576;
constexpr std::size_t kMaxTextScan = 32'767;
constexpr int kMaxLevel = 255;

// The built-in names, laid end to end, each followed by a 0 byte: a name's
// offset is where it starts in that text.
constexpr std::array<std::string_view, 109> kCommonStrings = {
    "AABB", "AnimationClip", "AnimationCurve", "AnimationState", "Array", "Base", "BitField", "bitset", "bool",
    "char", "ColorRGBA", "Component", "data", "deque", "double", "dynamic_array", "FastPropertyName", "first",
    "float", "Font", "GameObject", "Generic Mono", "GradientNEW", "GUID", "GUIStyle", "int", "list", "long long",
    "map", "Matrix4x4f", "MdFour", "MonoBehaviour", "MonoScript", "m_ByteSize", "m_Curve",
    "m_EditorClassIdentifier", "m_EditorHideFlags", "m_Enabled", "m_ExtensionPtr", "m_GameObject", "m_Index",
    "m_IsArray", "m_IsStatic", "m_MetaFlag", "m_Name", "m_ObjectHideFlags", "m_PrefabInternal",
    "m_PrefabParentObject", "m_Script", "m_StaticEditorFlags", "m_Type", "m_Version", "Object", "pair",
    "PPtr<Component>", "PPtr<GameObject>", "PPtr<Material>", "PPtr<MonoBehaviour>", "PPtr<MonoScript>",
    "PPtr<Object>", "PPtr<Prefab>", "PPtr<Sprite>", "PPtr<TextAsset>", "PPtr<Texture>", "PPtr<Texture2D>",
    "PPtr<Transform>", "Prefab", "Quaternionf", "Rectf", "RectInt", "RectOffset", "second", "set", "short", "size",
    "SInt16", "SInt32", "SInt64", "SInt8", "staticvector", "string", "TextAsset", "TextMesh", "Texture",
    "Texture2D", "Transform", "TypelessData", "UInt16", "UInt32", "UInt64", "UInt8", "unsigned int",
    "unsigned long long", "unsigned short", "vector", "Vector2f", "Vector3f", "Vector4f",
    "m_ScriptingClassIdentifier", "Gradient", "Type*", "int2_storage", "int3_storage", "BoundsInt",
    "m_CorrespondingSourceObject", "m_PrefabInstance", "m_PrefabAsset", "FileSize", "Hash128"};

std::optional<std::string_view> common_string(std::uint32_t offset) {
  std::uint32_t at = 0;
  for (std::string_view name : kCommonStrings) {
    if (at == offset) return name;
    if (at > offset) return std::nullopt;
    at += static_cast<std::uint32_t>(name.size()) + 1;
  }
  return std::nullopt;
}

// Children become indices; the node keeps its parent by position in the stack.
TypeTreeNode assemble(std::vector<FlatTypeNode>& nodes) {
  // nodes[0] is the virtual root at level -1.
  std::vector<std::size_t> open{0};
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    while (open.size() > 1 && nodes[open.back()].level >= nodes[i].level) open.pop_back();
    nodes[open.back()].children.push_back(i);
    open.push_back(i);
  }
  // A second node under the virtual root starts another tree: dropped.
  return build_type_node(nodes, nodes[0].children.front());
}

}  // namespace

std::string type_tree_string(std::string_view string_buffer, std::uint32_t offset) {
  if ((offset & 0x8000'0000u) != 0) {
    const std::uint32_t low = offset & 0x7fff'ffffu;
    if (const auto name = common_string(low)) return std::string(*name);
    return std::to_string(low);
  }
  if (offset >= string_buffer.size()) return {};
  const std::string_view window = string_buffer.substr(offset, kMaxTextScan);
  return foundation::lossy_utf8_per_subpart(window.substr(0, window.find('\0')));
}

TypeTreeNode build_type_node(const std::vector<FlatTypeNode>& nodes, std::size_t index) {
  TypeTreeNode node = nodes[index].node;
  node.children.reserve(nodes[index].children.size());
  for (std::size_t child : nodes[index].children) node.children.push_back(build_type_node(nodes, child));
  return node;
}

std::optional<TypeTreeNode> read_type_tree_blob(ByteCursor& cursor, std::uint32_t format_version) {
  std::uint32_t version = format_version;
  if (format_version == 0 || format_version > 22) {
    std::string tag = cursor.take(4);
    if (tag.size() != 4) return std::nullopt;
    for (char& c : tag) c = static_cast<char>(static_cast<unsigned char>(c) & 0x7f);
    if (tag != "tthm" && tag != "mhtt") return std::nullopt;
    const auto tree_version = cursor.u32();
    if (!tree_version || (format_version != 0 && *tree_version != format_version)) return std::nullopt;
    version = *tree_version;
  }
  const auto node_count = cursor.i32();
  const auto string_size = cursor.i32();
  if (!node_count || !string_size || *node_count > kMaxTreeCount || *string_size > kMaxTreeCount) return std::nullopt;
  const std::uint64_t node_size = version >= 19 ? 32 : 24;
  const std::uint64_t table_size = *node_count > 0 ? static_cast<std::uint64_t>(*node_count) * node_size : 0;
  const std::string table = cursor.take(table_size);
  const std::string strings = cursor.take(*string_size > 0 ? static_cast<std::uint64_t>(*string_size) : 0);
  if (*node_count <= 0) return TypeTreeNode{};

  ByteCursor nodes_cursor(table, cursor.big_endian());
  std::vector<FlatTypeNode> flat(1);
  flat[0].level = -1;
  flat.reserve(static_cast<std::size_t>(*node_count) + 1);
  for (std::int32_t i = 0; i < *node_count; ++i) {
    const auto node_version = nodes_cursor.u16();
    const auto level = nodes_cursor.u8();
    const auto type_flags = nodes_cursor.u8();
    const auto type_offset = nodes_cursor.u32();
    const auto name_offset = nodes_cursor.u32();
    const auto byte_size = nodes_cursor.i32();
    const auto index = nodes_cursor.i32();
    const auto meta_flags = nodes_cursor.u32();
    if (!node_version || !level || !type_flags || !type_offset || !name_offset || !byte_size || !index || !meta_flags)
      return std::nullopt;
    if (version >= 19 && !nodes_cursor.u64()) return std::nullopt;
    FlatTypeNode node;
    node.node.type = type_tree_string(strings, *type_offset);
    node.node.name = type_tree_string(strings, *name_offset);
    node.node.meta_flags = *meta_flags;
    node.level = *level;
    flat.push_back(std::move(node));
  }
  return assemble(flat);
}

std::optional<TypeTreeNode> read_type_tree_recursive(ByteCursor& cursor, std::uint32_t format_version) {
  struct Open {
    std::size_t index;
    std::int64_t children_left;
  };
  std::vector<FlatTypeNode> flat(1);
  flat[0].level = -1;
  std::vector<Open> stack{{0, 1}};
  while (!stack.empty()) {
    const std::size_t parent = stack.back().index;
    if (--stack.back().children_left == 0) stack.pop_back();
    FlatTypeNode node;
    node.node.type = cursor.nul_text();
    node.node.name = cursor.nul_text();
    if (!cursor.i32()) return std::nullopt;  // byte size
    if (format_version == 2 && !cursor.i32()) return std::nullopt;  // variable count
    if (format_version != 3 && !cursor.i32()) return std::nullopt;  // index
    if (!cursor.i32() || !cursor.i32()) return std::nullopt;        // type flags, node version
    if (format_version != 3) {
      const auto meta = cursor.u32();
      if (!meta) return std::nullopt;
      node.node.meta_flags = *meta;
    }
    const auto child_count = cursor.i32();
    if (!child_count) return std::nullopt;
    node.level = flat[parent].level + 1;
    if (node.level > kMaxLevel) return std::nullopt;
    const std::size_t index = flat.size();
    flat.push_back(std::move(node));
    flat[parent].children.push_back(index);
    if (*child_count > 0) stack.push_back({index, *child_count});
  }
  return build_type_node(flat, flat[0].children.front());
}

}  // namespace quarn_build_target::build_target
