#pragma once

// An object's data decoded by walking its type's tree: numbers, flags, texts
// and blobs for scalar fields, lists for arrays and pairs, and a map from
// field name to value for every composite field.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn_build_target/serialized_file.hpp"

namespace quarn_build_target::build_target {

struct SerializedValue;
using SerializedList = std::vector<SerializedValue>;
// A later field of the same name replaces the earlier one.
using SerializedFields = std::map<std::string, SerializedValue, std::less<>>;
using SerializedBytes = std::vector<std::uint8_t>;

struct SerializedValue {
  // Number, Int, UInt, Bool, Text, Bytes, List, Fields.
  std::variant<double, std::int64_t, std::uint64_t, bool, std::string, SerializedBytes, SerializedList, SerializedFields>
      value;
};

// At most this many nodes are visited for one object (array elements count).
inline constexpr std::uint64_t kMaxVisits = 1'048'576;

// Decodes `node` at the cursor, counting each visited node in `visits`.
std::optional<SerializedValue> decode_value(const TypeTreeNode& node, ByteCursor& cursor, std::uint64_t& visits);

}  // namespace quarn_build_target::build_target
