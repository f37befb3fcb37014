#include <limits>
#include "quarn_store/json.hpp"

#include "model/record_types.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases_core::model {
namespace {

using detail::FieldKind;
using detail::RecordType;

JsonValue write_record(const RecordType& type, const void* record) {
  JsonValue object = JsonValue::object();
  for (const auto& field : type.fields) {
    // The tables hand out mutable storage; the writer only reads it.
    const void* storage = field.storage(const_cast<void*>(record));
    JsonValue& member = object[std::string(field.key)];
    switch (field.kind) {
      case FieldKind::Text:
        member = *static_cast<const std::string*>(storage);
        break;
      case FieldKind::OptionalText: {
        auto& text = *static_cast<const std::optional<std::string>*>(storage);
        member = text ? JsonValue(*text) : JsonValue(nullptr);
        break;
      }
      case FieldKind::Flag:
        member = *static_cast<const bool*>(storage);
        break;
      case FieldKind::Number:
        member = *static_cast<const double*>(storage);
        break;
      case FieldKind::OptionalRecord: {
        const void* value = field.record->optional_value(storage);
        member = value ? write_record(*field.record, value) : JsonValue(nullptr);
        break;
      }
      case FieldKind::RecordList: {
        member = JsonValue::array();
        std::size_t count = field.record->size(storage);
        for (std::size_t i = 0; i < count; ++i) {
          member.push_back(write_record(*field.record, field.record->const_element(storage, i)));
        }
        break;
      }
    }
  }
  return object;
}

}  // namespace

template <class T>
JsonValue write_json_value(const T& record) {
  return write_record(detail::record_type<T>(), &record);
}

template <class T>
std::string write_json_text(const T& record) {
  return quarn_store::to_json_text(write_json_value(record));
}

#define QUARN_WRITERS(T)                                   \
  template JsonValue write_json_value<T>(const T& record); \
  template std::string write_json_text<T>(const T& record);

QUARN_WRITERS(ReleasesApiResponse)
QUARN_WRITERS(Release)
QUARN_WRITERS(Download)
QUARN_WRITERS(Module)
QUARN_WRITERS(ReleaseLabel)
QUARN_WRITERS(FileReference)
QUARN_WRITERS(DigitalValue)
QUARN_WRITERS(ExtractedPathRename)
QUARN_WRITERS(Eula)

#undef QUARN_WRITERS

}  // namespace quarn_releases_core::model

namespace quarn_releases_core {

std::uint64_t digital_value_bytes(const model::DigitalValue& size) {
  double factor = 1;
  if (size.unit == "KILOBYTE") factor = 1024;
  if (size.unit == "MEGABYTE") factor = 1048576;
  if (size.unit == "GIGABYTE") factor = 1073741824;
  double product = size.value * factor;
  if (!(product > 0)) return 0;
  if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

}  // namespace quarn_releases_core
