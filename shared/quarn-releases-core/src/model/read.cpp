// The two readers of the release records: JSON text in one pass (the
// store's JSON events, no value tree in between) and a parsed JSON value
// (walked into the same events). Both apply the rules of record_reader.cpp.

#include "model/record_reader.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_events.hpp"

namespace quarn_releases_core::model {

// Records nest as deep as any other document of the program.
static_assert(max_nesting_depth == quarn_store::kJsonNestingLimit);

namespace {

using detail::RecordReader;

// Hands the JSON layer's events to the record reader; every number is read
// as a double, whatever form the text gave it.
class RecordEvents final : public quarn_store::JsonEvents {
 public:
  explicit RecordEvents(RecordReader& reader) : reader_(reader) {}

  bool null() override { return reader_.null_value(); }
  bool boolean(bool value) override { return reader_.boolean(value); }
  bool integer(std::int64_t value) override { return reader_.number(static_cast<double>(value)); }
  bool unsigned_integer(std::uint64_t value) override { return reader_.number(static_cast<double>(value)); }
  bool floating(double value) override { return reader_.number(value); }
  bool string(std::string&& value) override { return reader_.string(std::move(value)); }
  bool start_object() override { return reader_.start_object(); }
  bool key(std::string&& name) override { return reader_.key(name); }
  bool end_object() override { return reader_.end_object(); }
  bool start_array() override { return reader_.start_array(); }
  bool end_array() override { return reader_.end_array(); }

 private:
  RecordReader& reader_;
};

}  // namespace

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

template <class T>
std::expected<T, ReadError> read_json_text(std::string_view text) {
  T record{};
  RecordReader reader(detail::record_type<T>(), &record);
  RecordEvents events(reader);
  // The JSON layer's rules hold here as for every document: a byte-order
  // mark, invalid UTF-8 and nesting past the limit are syntax errors of the
  // text, and anything but white space after the value is refused.
  const auto fed = quarn_store::feed_json_text(text, events);
  if (fed && !reader.error()) return record;
  ReadError error = reader.error().value_or(ReadError{ReadErrorKind::Syntax, "syntax error"});
  if (!fed && fed.error().syntax) {
    const quarn_store::JsonError& syntax = *fed.error().syntax;
    error = ReadError{syntax.kind == quarn_store::JsonErrorKind::TooDeep ? ReadErrorKind::TooDeep : ReadErrorKind::Syntax,
                      syntax.what()};
  }
  if (!fed) {
    error.line = fed.error().line;
    error.column = fed.error().column;
  }
  return std::unexpected(std::move(error));
}

template <class T>
std::expected<T, ReadError> read_json_value(const JsonValue& value) {
  T record{};
  RecordReader reader(detail::record_type<T>(), &record);
  RecordEvents events(reader);
  if (!quarn_store::feed_json_value(value, events) || reader.error()) {
    // The reader explains every refusal of its own; a value that stops the
    // walk without one is a kind that JSON text cannot hold.
    return std::unexpected(reader.error().value_or(
        ReadError{ReadErrorKind::InvalidType, "invalid type: binary data, expected a JSON value"}));
  }
  return record;
}

#define QUARN_READERS(T)                                                             \
  template std::expected<T, ReadError> read_json_text<T>(std::string_view text);     \
  template std::expected<T, ReadError> read_json_value<T>(const JsonValue& value);

QUARN_READERS(ReleasesApiResponse)
QUARN_READERS(Release)
QUARN_READERS(Download)
QUARN_READERS(Module)
QUARN_READERS(ReleaseLabel)
QUARN_READERS(FileReference)
QUARN_READERS(DigitalValue)
QUARN_READERS(ExtractedPathRename)
QUARN_READERS(Eula)

#undef QUARN_READERS

}  // namespace quarn_releases_core::model
