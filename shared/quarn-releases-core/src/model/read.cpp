// The two readers of the release records: JSON text in one pass (events from
// the JSON library's SAX parser, no value tree in between) and a parsed JSON
// value (walked into the same events). Both apply the rules of
// record_reader.cpp.

#include <iterator>
#include "quarn_store/json_library.hpp"

#include "model/record_reader.hpp"
#include "quarn_store/json.hpp"

namespace quarn_releases_core::model {

// Records nest as deep as any other document of the program.
static_assert(max_nesting_depth == quarn_store::kJsonNestingLimit);

namespace {

using detail::RecordReader;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Walks the text and keeps the line and column of the last byte the parser
// took, so every error can say where it happened.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, Position* position) : at_(at), position_(position) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    if (*at_ == '\n') {
      ++position_->line;
      position_->column = 0;
    } else {
      ++position_->column;
    }
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  Position* position_ = nullptr;
};

// The syntax error's own reason, without the library's prefix and without
// the echo of the input it had just read.
std::string syntax_reason(const std::string& what) {
  std::string reason = what;
  // "[json.exception.parse_error.101] parse error at line 1, column 2: why"
  // or, for a number out of range, "[json.exception.out_of_range.406] why".
  auto colon = reason.find(": ");
  if (colon != std::string::npos) {
    reason = reason.substr(colon + 2);
  } else if (reason.starts_with('[')) {
    auto bracket = reason.find("] ");
    if (bracket != std::string::npos) reason = reason.substr(bracket + 2);
  }
  auto echo = reason.find("; last read");
  if (echo != std::string::npos) reason = reason.substr(0, echo);
  return reason;
}

class TextEvents {
 public:
  using json = quarn_store::Json;
  TextEvents(RecordReader& reader, const Position& position) : reader_(reader), position_(position) {}

  bool null() { return mark(reader_.null_value()); }
  bool boolean(bool value) { return mark(reader_.boolean(value)); }
  bool number_integer(json::number_integer_t value) { return mark(reader_.number(static_cast<double>(value))); }
  bool number_unsigned(json::number_unsigned_t value) { return mark(reader_.number(static_cast<double>(value))); }
  bool number_float(json::number_float_t value, const json::string_t&) { return mark(reader_.number(value)); }
  bool string(json::string_t& value) { return mark(reader_.string(std::move(value))); }
  bool binary(json::binary_t&) { return mark(false); }
  bool start_object(std::size_t) { return mark(reader_.start_object()); }
  bool key(json::string_t& key) { return mark(reader_.key(key)); }
  bool end_object() { return mark(reader_.end_object()); }
  bool start_array(std::size_t) { return mark(reader_.start_array()); }
  bool end_array() { return mark(reader_.end_array()); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    reader_.fail(ReadErrorKind::Syntax, syntax_reason(error.what()));
    return mark(false);
  }

  Position failed_at;

 private:
  bool mark(bool ok) {
    if (!ok && !marked_) {
      failed_at = position_;
      marked_ = true;
    }
    return ok;
  }
  RecordReader& reader_;
  const Position& position_;
  bool marked_ = false;
};

// Feeds a parsed value to the reader; stops at the first failure. The depth
// limit of the reader bounds the recursion.
bool walk(const quarn_store::Json& value, RecordReader& reader) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return reader.null_value();
    case nlohmann::json::value_t::boolean:
      return reader.boolean(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return reader.number(value.get<double>());
    case nlohmann::json::value_t::string:
      return reader.string(std::string(value.get_ref<const std::string&>()));
    case nlohmann::json::value_t::object:
      if (!reader.start_object()) return false;
      for (const auto& [key, member] : value.items()) {
        if (!reader.key(key) || !walk(member, reader)) return false;
      }
      return reader.end_object();
    case nlohmann::json::value_t::array:
      if (!reader.start_array()) return false;
      for (const auto& element : value) {
        if (!walk(element, reader)) return false;
      }
      return reader.end_array();
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  reader.fail(ReadErrorKind::InvalidType, "invalid type: binary data, expected a JSON value");
  return false;
}

}  // namespace

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

template <class T>
std::expected<T, ReadError> read_json_text(std::string_view text) {
  // The parser below would skip a leading byte-order mark; the program's
  // JSON layer refuses one, and so do the records, whichever way they are
  // read back.
  if (text.starts_with("\xEF\xBB\xBF")) {
    quarn_store::JsonError mark{quarn_store::JsonErrorKind::ByteOrderMark, 1, 1};
    return std::unexpected(ReadError{ReadErrorKind::Syntax, mark.what(), mark.line, mark.column});
  }
  T record{};
  RecordReader reader(detail::record_type<T>(), &record);
  Position position;
  TextEvents events(reader, position);
  CountingIterator first(text.data(), &position), last(text.data() + text.size(), &position);
  bool ok = quarn_store::Json::sax_parse(first, last, &events, nlohmann::json::input_format_t::json, true);
  if (!ok || reader.error()) {
    ReadError error = reader.error().value_or(ReadError{ReadErrorKind::Syntax, "syntax error"});
    error.line = events.failed_at.line;
    error.column = events.failed_at.column;
    return std::unexpected(std::move(error));
  }
  return record;
}

template <class T>
std::expected<T, ReadError> read_json_value(const JsonValue& value) {
  T record{};
  RecordReader reader(detail::record_type<T>(), &record);
  if (!walk(value, reader) || reader.error()) {
    return std::unexpected(reader.error().value_or(ReadError{ReadErrorKind::InvalidType, "invalid value"}));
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
