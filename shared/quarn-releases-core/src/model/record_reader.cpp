#include "model/record_reader.hpp"

namespace quarn_releases_core::model::detail {
namespace {

std::string expected_text(FieldKind kind, const RecordType* record) {
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::OptionalText:
      return "a string";
    case FieldKind::Flag:
      return "a boolean";
    case FieldKind::Number:
      return "f64";
    case FieldKind::RecordList:
      return "a sequence";
    case FieldKind::OptionalRecord:
      break;
  }
  return "struct " + std::string(record->name);
}

}  // namespace

RecordReader::RecordReader(const RecordType& root, void* destination) : root_(root), root_storage_(destination) {}

void RecordReader::fail(ReadErrorKind kind, std::string message) {
  if (!error_) error_ = ReadError{.kind = kind, .message = std::move(message)};
}

bool RecordReader::invalid_type(std::string_view unexpected) {
  auto what = expectation();
  std::string expected = what ? expected_text(what->kind, what->record) : "nothing";
  fail(ReadErrorKind::InvalidType, "invalid type: " + std::string(unexpected) + ", expected " + expected);
  return false;
}

std::optional<RecordReader::Expectation> RecordReader::expectation() {
  if (stack_.empty()) {
    if (started_) return std::nullopt;
    return Expectation{FieldKind::OptionalRecord, &root_, root_storage_, true};
  }
  Frame& top = stack_.back();
  if (top.type == Frame::Type::List) {
    // Elements of a list are records and may not be null.
    return Expectation{FieldKind::OptionalRecord, top.record, top.storage};
  }
  if (top.type == Frame::Type::Record && top.pending) {
    return Expectation{top.pending->kind, top.pending->record, top.pending->storage(top.storage)};
  }
  return std::nullopt;
}

void RecordReader::value_consumed() {
  if (!stack_.empty() && stack_.back().type == Frame::Type::Record) stack_.back().pending = nullptr;
}

// A scalar or container in a position whose value is skipped: an unknown
// key's value, or anything inside one.
#define QUARN_SKIPPED_SCALAR()                                                                   \
  if (!stack_.empty() && stack_.back().type == Frame::Type::Skip) return true;                   \
  if (!stack_.empty() && stack_.back().type == Frame::Type::Record && stack_.back().skip_next) { \
    stack_.back().skip_next = false;                                                             \
    return true;                                                                                 \
  }

bool RecordReader::null_value() {
  QUARN_SKIPPED_SCALAR()
  auto what = expectation();
  if (!what) return invalid_type("null");
  bool list_element = !stack_.empty() && stack_.back().type == Frame::Type::List;
  if (what->root || list_element) return invalid_type("null");
  if (what->kind == FieldKind::OptionalText) {
    static_cast<std::optional<std::string>*>(what->storage)->reset();
  } else if (what->kind == FieldKind::OptionalRecord) {
    what->record->reset_optional(what->storage);
  } else {
    return invalid_type("null");
  }
  value_consumed();
  return true;
}

bool RecordReader::boolean(bool value) {
  QUARN_SKIPPED_SCALAR()
  auto what = expectation();
  if (!what || what->kind != FieldKind::Flag) return invalid_type(value ? "boolean `true`" : "boolean `false`");
  *static_cast<bool*>(what->storage) = value;
  value_consumed();
  return true;
}

bool RecordReader::number(double value) {
  QUARN_SKIPPED_SCALAR()
  auto what = expectation();
  if (!what || what->kind != FieldKind::Number) return invalid_type("a number");
  *static_cast<double*>(what->storage) = value;
  value_consumed();
  return true;
}

bool RecordReader::string(std::string&& value) {
  QUARN_SKIPPED_SCALAR()
  auto what = expectation();
  // The text itself stays out of the message: catalog URLs may carry
  // signed query parameters.
  if (!what) return invalid_type("a string");
  if (what->kind == FieldKind::Text) {
    *static_cast<std::string*>(what->storage) = std::move(value);
  } else if (what->kind == FieldKind::OptionalText) {
    *static_cast<std::optional<std::string>*>(what->storage) = std::move(value);
  } else {
    return invalid_type("a string");
  }
  value_consumed();
  return true;
}

bool RecordReader::enter_container() {
  if (++depth_ > max_nesting_depth) {
    fail(ReadErrorKind::TooDeep, "nesting deeper than " + std::to_string(max_nesting_depth) + " levels");
    return false;
  }
  return true;
}

bool RecordReader::push_record(const RecordType& type, void* object) {
  stack_.push_back(Frame{.type = Frame::Type::Record, .record = &type, .storage = object});
  return true;
}

bool RecordReader::skip_container() {
  if (stack_.empty()) return false;
  Frame& top = stack_.back();
  if (top.type == Frame::Type::Skip) {
    ++top.skip_depth;
    return true;
  }
  if (top.type == Frame::Type::Record && top.skip_next) {
    top.skip_next = false;
    stack_.push_back(Frame{.type = Frame::Type::Skip, .skip_depth = 1});
    return true;
  }
  return false;
}

bool RecordReader::start_object() {
  if (!enter_container()) return false;
  if (skip_container()) return true;
  auto what = expectation();
  if (!what || what->kind != FieldKind::OptionalRecord) return invalid_type("map");
  started_ = true;
  void* object = what->storage;
  if (!what->root) {
    bool list_element = stack_.back().type == Frame::Type::List;
    object = list_element ? what->record->append(what->storage) : what->record->emplace_optional(what->storage);
    value_consumed();
  }
  return push_record(*what->record, object);
}

bool RecordReader::key(std::string_view key) {
  if (stack_.empty()) return true;
  Frame& top = stack_.back();
  if (top.type != Frame::Type::Record) return true;  // keys inside skipped values
  const auto& fields = top.record->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key != key) continue;
    std::uint32_t bit = std::uint32_t{1} << i;
    if (top.seen & bit) {
      fail(ReadErrorKind::DuplicateField, "duplicate field `" + std::string(key) + "`");
      return false;
    }
    top.seen |= bit;
    top.pending = &fields[i];
    return true;
  }
  top.skip_next = true;
  return true;
}

bool RecordReader::end_object() {
  --depth_;
  Frame& top = stack_.back();
  if (top.type == Frame::Type::Skip) {
    if (--top.skip_depth == 0) stack_.pop_back();
    return true;
  }
  int required = top.record->required;
  if (required >= 0 && !(top.seen & (std::uint32_t{1} << required))) {
    fail(ReadErrorKind::MissingField,
         "missing field `" + std::string(top.record->fields[static_cast<std::size_t>(required)].key) + "`");
    return false;
  }
  stack_.pop_back();
  if (stack_.empty()) finished_ = true;
  return true;
}

bool RecordReader::start_array() {
  if (!enter_container()) return false;
  if (skip_container()) return true;
  auto what = expectation();
  if (!what || what->kind != FieldKind::RecordList) return invalid_type("a sequence");
  value_consumed();
  stack_.push_back(Frame{.type = Frame::Type::List, .record = what->record, .storage = what->storage});
  return true;
}

bool RecordReader::end_array() {
  --depth_;
  Frame& top = stack_.back();
  if (top.type == Frame::Type::Skip) {
    if (--top.skip_depth == 0) stack_.pop_back();
    return true;
  }
  stack_.pop_back();
  return true;
}

#undef QUARN_SKIPPED_SCALAR

}  // namespace quarn_releases_core::model::detail
