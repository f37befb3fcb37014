#pragma once

// The field tables that drive the one reader and the one writer of the
// release records: each record lists its keys in declaration order with the
// kind of value each holds.

#include <cstdint>
#include <span>
#include <string_view>

#include "quarn_releases_core/model.hpp"

namespace quarn_releases_core::model::detail {

enum class FieldKind { Text, OptionalText, Flag, Number, OptionalRecord, RecordList };

struct RecordType;

struct Field {
  std::string_view key;
  FieldKind kind;
  const RecordType* record;       // OptionalRecord and RecordList: the nested record
  void* (*storage)(void* owner);  // the field inside a record object
};

struct RecordType {
  std::string_view name;  // "Release"
  std::span<const Field> fields;
  int required = -1;  // index of the one required field, -1 for none
  // Optional record fields: make the value present (default-constructed)
  // and return it, or make it absent.
  void* (*emplace_optional)(void* optional);
  void (*reset_optional)(void* optional);
  // Record lists: append a default element and return it.
  void* (*append)(void* list);
  // The nested fields of the writer.
  const void* (*const_element)(const void* list, std::size_t index);
  std::size_t (*size)(const void* list);
  const void* (*optional_value)(const void* optional);  // nullptr when absent
};

template <class T>
const RecordType& record_type();

}  // namespace quarn_releases_core::model::detail
