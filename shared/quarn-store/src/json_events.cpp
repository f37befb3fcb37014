#include "quarn_store/json_events.hpp"

#include "quarn_store/json_library.hpp"

#include <iterator>

#include "foundation/utf8.hpp"

namespace quarn_store {
namespace {

// Walks the text and keeps the count of bytes the parser has taken, so that
// a handler's refusal can say where it happened.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* begin, const char* at, std::size_t* taken) : begin_(begin), at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *taken_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* begin_ = nullptr;
  const char* at_ = nullptr;
  std::size_t* taken_ = nullptr;
};

// Hands the parser's events on, enforcing the nesting limit and telling a
// parse error after a complete value (trailing characters) from one inside it.
class Relay {
 public:
  Relay(JsonEvents& events, std::size_t nesting_limit) : events_(events), limit_(nesting_limit) {}

  bool null() { return scalar(events_.null()); }
  bool boolean(bool v) { return scalar(events_.boolean(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(events_.integer(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(events_.unsigned_integer(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(events_.floating(v)); }
  bool string(Json::string_t& v) { return scalar(events_.string(std::move(v))); }
  // JSON text has no binary values; the parser never reports one.
  bool binary(Json::binary_t&) { return refused(); }
  bool start_object(std::size_t) { return open() && (events_.start_object() || refused()); }
  bool start_array(std::size_t) { return open() && (events_.start_array() || refused()); }
  bool key(Json::string_t& name) { return events_.key(std::move(name)) || refused(); }
  bool end_object() { return close(events_.end_object()); }
  bool end_array() { return close(events_.end_array()); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    error_position_ = position;
    at_end_ = std::string_view(error.what()).find("unexpected end of input") != std::string_view::npos;
    // The library's out-of-range error: a number whose value no double holds.
    overflow_ = error.id == 406;
    return false;
  }

  bool complete() const { return complete_; }
  bool too_deep() const { return too_deep_; }
  bool refused_by_reader() const { return refused_; }
  std::size_t error_position() const { return error_position_; }
  bool error_at_end() const { return at_end_; }
  bool number_overflow() const { return overflow_; }

 private:
  bool refused() {
    refused_ = true;
    return false;
  }
  bool scalar(bool accepted) {
    if (!accepted) return refused();
    if (depth_ == 0) complete_ = true;
    return true;
  }
  bool open() {
    if (depth_ + 1 > limit_) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool close(bool accepted) {
    --depth_;
    if (!accepted) return refused();
    if (depth_ == 0) complete_ = true;
    return true;
  }

  JsonEvents& events_;
  std::size_t limit_;
  std::size_t depth_ = 0;
  bool complete_ = false;
  bool too_deep_ = false;
  bool refused_ = false;
  std::size_t error_position_ = 0;
  bool at_end_ = false;
  bool overflow_ = false;
};

// Line and column of the byte that ends `offset` bytes into the text.
JsonError error_at(JsonErrorKind kind, std::string_view text, std::size_t offset) {
  JsonError error{kind, 1, 0};
  if (offset > text.size()) offset = text.size();
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++error.line;
      line_start = i + 1;
    }
  }
  error.column = offset - line_start;
  return error;
}

// Byte offset of the opening bracket that goes one level past the limit.
std::size_t too_deep_offset(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i + 1;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return text.size();
}

std::unexpected<JsonFeedStop> syntax_stop(JsonError error) {
  const std::size_t line = error.line;
  const std::size_t column = error.column;
  return std::unexpected(JsonFeedStop{std::move(error), line, column});
}

}  // namespace

std::expected<void, JsonFeedStop> feed_json_text(std::string_view text, JsonEvents& events, std::size_t nesting_limit) {
  if (text.starts_with("\xEF\xBB\xBF")) return syntax_stop(error_at(JsonErrorKind::ByteOrderMark, text, 1));
  if (const std::size_t bad = foundation::invalid_utf8_offset(text); bad != std::string_view::npos) {
    return syntax_stop(error_at(JsonErrorKind::InvalidUtf8, text, bad + 1));
  }
  // The JSON library's reader takes a NUL byte for the end of the text, so
  // "true\0" or "{}\0x" would pass. A NUL is never JSON: the text before it
  // is read alone, and the NUL is where the value ends too early or where
  // trailing characters begin.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    auto before = feed_json_text(text.substr(0, nul), events, nesting_limit);
    if (before) return syntax_stop(error_at(JsonErrorKind::TrailingCharacters, text, nul + 1));
    if (before.error().syntax && before.error().syntax->kind == JsonErrorKind::EndOfInput) {
      return syntax_stop(error_at(JsonErrorKind::Syntax, text, nul + 1));
    }
    return before;
  }
  Relay relay(events, nesting_limit);
  std::size_t taken = 0;
  const CountingIterator first(text.data(), text.data(), &taken);
  const CountingIterator last(text.data(), text.data() + text.size(), &taken);
  const bool ok = Json::sax_parse(first, last, &relay, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (ok) return {};
  if (relay.refused_by_reader()) {
    const JsonError place = error_at(JsonErrorKind::Syntax, text, taken);
    return std::unexpected(JsonFeedStop{std::nullopt, place.line, place.column});
  }
  if (relay.too_deep()) {
    return syntax_stop(error_at(JsonErrorKind::TooDeep, text, too_deep_offset(text, nesting_limit)));
  }
  const std::size_t position = relay.error_position();
  if (relay.complete()) return syntax_stop(error_at(JsonErrorKind::TrailingCharacters, text, position));
  if (relay.error_at_end()) return syntax_stop(error_at(JsonErrorKind::EndOfInput, text, text.size()));
  if (relay.number_overflow()) return syntax_stop(error_at(JsonErrorKind::NumberOverflow, text, position));
  return syntax_stop(error_at(JsonErrorKind::Syntax, text, position));
}

bool feed_json_value(const Json& value, JsonEvents& events) {
  switch (value.type()) {
    case Json::value_t::null: return events.null();
    case Json::value_t::boolean: return events.boolean(value.get<bool>());
    case Json::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      // Values built in code may hold a non-negative signed integer; text
      // never gives one, so it is fed the way the text would be.
      return number < 0 ? events.integer(number) : events.unsigned_integer(static_cast<std::uint64_t>(number));
    }
    case Json::value_t::number_unsigned: return events.unsigned_integer(value.get<std::uint64_t>());
    case Json::value_t::number_float: return events.floating(value.get<double>());
    case Json::value_t::string: return events.string(std::string(value.get_ref<const std::string&>()));
    case Json::value_t::object:
      if (!events.start_object()) return false;
      for (const auto& [name, member] : value.items()) {
        if (!events.key(std::string(name)) || !feed_json_value(member, events)) return false;
      }
      return events.end_object();
    case Json::value_t::array:
      if (!events.start_array()) return false;
      for (const auto& element : value) {
        if (!feed_json_value(element, events)) return false;
      }
      return events.end_array();
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
  }
  return false;
}

Json JsonBuilder::take() {
  return std::move(*root_);
}

Json* JsonBuilder::place(Json&& value) {
  if (stack_.empty()) {
    root_ = std::move(value);
    return &*root_;
  }
  Json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(std::move(value));
    return &top.back();
  }
  *member_ = std::move(value);
  return member_;
}

bool JsonBuilder::put(Json&& value) {
  place(std::move(value));
  if (stack_.empty()) complete_ = true;
  return true;
}

bool JsonBuilder::open(Json&& container) {
  stack_.push_back(place(std::move(container)));
  return true;
}

bool JsonBuilder::close() {
  stack_.pop_back();
  if (stack_.empty()) complete_ = true;
  return true;
}

bool JsonBuilder::null() {
  return put(Json(nullptr));
}
bool JsonBuilder::boolean(bool value) {
  return put(Json(value));
}
bool JsonBuilder::integer(std::int64_t value) {
  return put(Json(value));
}
bool JsonBuilder::unsigned_integer(std::uint64_t value) {
  return put(Json(value));
}
bool JsonBuilder::floating(double value) {
  return put(Json(value));
}
bool JsonBuilder::string(std::string&& value) {
  return put(Json(std::move(value)));
}
bool JsonBuilder::start_object() {
  return open(Json::object());
}
bool JsonBuilder::start_array() {
  return open(Json::array());
}
// A repeated name overwrites the earlier value in its place; the object's
// own index finds it.
bool JsonBuilder::key(std::string&& name) {
  member_ = &stack_.back()->get_ref<Json::object_t&>().emplace(std::move(name), nullptr).first->second;
  return true;
}
bool JsonBuilder::end_object() {
  return close();
}
bool JsonBuilder::end_array() {
  return close();
}

}  // namespace quarn_store
