#include "foundation/utf8.hpp"
#include "quarn_build_target/serialized_value.hpp"

namespace quarn_build_target::build_target {
namespace {

constexpr std::uint32_t kMaxBlob = 1'048'576;
constexpr std::int32_t kMaxElements = 1'048'576;

template <class T>
std::optional<SerializedValue> number(const std::optional<T>& read) {
  if (!read) return std::nullopt;
  return SerializedValue{static_cast<double>(*read)};
}

std::optional<SerializedValue> scalar(std::string_view type, ByteCursor& cursor, bool& handled) {
  handled = true;
  if (type == "bool") {
    const auto v = cursor.flag();
    if (!v) return std::nullopt;
    return SerializedValue{*v};
  }
  if (type == "char" || type == "UInt8") return number(cursor.u8());
  if (type == "SInt8") {
    const auto v = cursor.u8();
    if (!v) return std::nullopt;
    return SerializedValue{static_cast<double>(static_cast<std::int8_t>(*v))};
  }
  if (type == "short" || type == "SInt16") return number(cursor.i16());
  if (type == "unsigned short" || type == "UInt16") return number(cursor.u16());
  if (type == "int" || type == "SInt32") return number(cursor.i32());
  if (type == "unsigned int" || type == "UInt32" || type == "Type*") return number(cursor.u32());
  if (type == "float") return number(cursor.f32());
  if (type == "double") return number(cursor.f64());
  if (type == "long long" || type == "SInt64") {
    const auto v = cursor.i64();
    if (!v) return std::nullopt;
    return SerializedValue{*v};
  }
  if (type == "unsigned long long" || type == "UInt64" || type == "FileSize") {
    const auto v = cursor.u64();
    if (!v) return std::nullopt;
    return SerializedValue{*v};
  }
  if (type == "string") {
    const auto length = cursor.u32();
    if (!length) return std::nullopt;
    if ((*length & 0x8000'0000u) != 0 || *length == 0 || *length > cursor.remaining()) return SerializedValue{std::string()};
    std::string text = foundation::lossy_utf8_per_subpart(cursor.take(*length));
    cursor.align4();
    return SerializedValue{std::move(text)};
  }
  if (type == "TypelessData") {
    const auto length = cursor.u32();
    if (!length || *length > kMaxBlob) return std::nullopt;
    const std::string bytes = cursor.take(*length);
    return SerializedValue{SerializedBytes(bytes.begin(), bytes.end())};
  }
  handled = false;
  return std::nullopt;
}

}  // namespace

std::optional<SerializedValue> decode_value(const TypeTreeNode& node, ByteCursor& cursor, std::uint64_t& visits) {
  if (++visits > kMaxVisits) return std::nullopt;
  bool align = (node.meta_flags & kAlignFlag) != 0;
  std::optional<SerializedValue> value;
  bool handled = false;
  if (node.type == "pair") {
    if (node.children.size() < 2) return std::nullopt;
    auto first = decode_value(node.children[0], cursor, visits);
    if (!first) return std::nullopt;
    auto second = decode_value(node.children[1], cursor, visits);
    if (!second) return std::nullopt;
    SerializedList pair;
    pair.push_back(std::move(*first));
    pair.push_back(std::move(*second));
    value = SerializedValue{std::move(pair)};
  } else if (value = scalar(node.type, cursor, handled); handled) {
    if (!value) return std::nullopt;
  } else if (!node.children.empty() && node.children.front().type == "Array") {
    const TypeTreeNode& array = node.children.front();
    if ((array.meta_flags & kAlignFlag) != 0) align = true;
    const auto count = cursor.i32();
    if (!count || *count < 0 || *count > kMaxElements || array.children.size() < 2) return std::nullopt;
    SerializedList elements;
    elements.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(*count), cursor.remaining() + 1)));
    for (std::int32_t i = 0; i < *count; ++i) {
      auto element = decode_value(array.children[1], cursor, visits);
      if (!element) return std::nullopt;
      elements.push_back(std::move(*element));
    }
    value = SerializedValue{std::move(elements)};
  } else {
    SerializedFields fields;
    for (const TypeTreeNode& child : node.children) {
      auto field = decode_value(child, cursor, visits);
      if (!field) return std::nullopt;
      fields.insert_or_assign(child.name, std::move(*field));
    }
    value = SerializedValue{std::move(fields)};
  }
  if (align) cursor.align4();
  return value;
}

}  // namespace quarn_build_target::build_target
