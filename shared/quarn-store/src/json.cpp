#include "quarn_store/json.hpp"

#include <vector>

#include "utf8_text.hpp"

namespace quarn_store {
namespace {

// Builds the value from the parser's events, enforcing the nesting limit and
// telling a parse error after a complete value (trailing characters) from one
// inside it.
class DomBuilder {
 public:
  explicit DomBuilder(std::size_t nesting_limit) : limit_(nesting_limit) {}

  bool null(nullptr_t) { return put(Json(nullptr)); }
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(Json::string_t& name) {
    // operator[] finds an existing member, so a repeated name overwrites the
    // earlier value in its place.
    member_ = &(*stack_.back())[name];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    error_position_ = position;
    at_end_ = std::string_view(error.what()).find("unexpected end of input") != std::string_view::npos;
    return false;
  }

  Json& root() { return root_; }
  bool complete() const { return complete_; }
  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }
  bool error_at_end() const { return at_end_; }

 private:
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool put(Json&& value) {
    place(std::move(value));
    if (stack_.empty()) complete_ = true;
    return true;
  }
  bool open(Json&& container) {
    if (stack_.size() + 1 > limit_) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (stack_.empty()) complete_ = true;
    return true;
  }

  std::size_t limit_;
  Json root_;
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  bool complete_ = false;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
  bool at_end_ = false;
};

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

}  // namespace

std::string JsonError::text() const {
  std::string what;
  switch (kind) {
    case JsonErrorKind::Syntax: what = "invalid JSON"; break;
    case JsonErrorKind::EndOfInput: what = "unexpected end of input"; break;
    case JsonErrorKind::TrailingCharacters: what = "trailing characters"; break;
    case JsonErrorKind::TooDeep: what = "nesting too deep"; break;
    case JsonErrorKind::ByteOrderMark: what = "byte order mark before the value"; break;
    case JsonErrorKind::InvalidUtf8: what = "invalid UTF-8"; break;
  }
  return what + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<Json, JsonError> parse_json(std::string_view text, std::size_t nesting_limit) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(error_at(JsonErrorKind::ByteOrderMark, text, 1));
  if (const std::size_t bad = detail::invalid_utf8_offset(text); bad != std::string_view::npos) {
    return std::unexpected(error_at(JsonErrorKind::InvalidUtf8, text, bad + 1));
  }
  DomBuilder builder(nesting_limit);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (ok) return std::move(builder.root());
  if (builder.too_deep()) {
    return std::unexpected(error_at(JsonErrorKind::TooDeep, text, too_deep_offset(text, nesting_limit)));
  }
  const std::size_t position = builder.error_position();
  if (builder.complete()) return std::unexpected(error_at(JsonErrorKind::TrailingCharacters, text, position));
  if (builder.error_at_end()) return std::unexpected(error_at(JsonErrorKind::EndOfInput, text, text.size()));
  return std::unexpected(error_at(JsonErrorKind::Syntax, text, position));
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string to_json_text_indented(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void set_member(Json& object, std::string_view name, Json value) { object[std::string(name)] = std::move(value); }

std::optional<Json> swap_remove_member(Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto& members = object.get_ref<Json::object_t&>();
  const auto found = members.find(std::string(name));
  if (found == members.end()) return std::nullopt;
  const std::size_t index = static_cast<std::size_t>(found - members.begin());
  Json removed = std::move(found->second);
  const std::size_t last = members.size() - 1;
  if (index == last) {
    members.erase(found);
    return removed;
  }
  // The members' names are constant, so the new order is built afresh: the
  // last member takes the removed member's place.
  Json::object_t reordered;
  for (std::size_t i = 0; i < last; ++i) {
    auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(i));
    if (i == index) {
      auto& moved = *(members.begin() + static_cast<std::ptrdiff_t>(last));
      reordered.emplace(moved.first, std::move(moved.second));
    } else {
      reordered.emplace(member.first, std::move(member.second));
    }
  }
  members = std::move(reordered);
  return removed;
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, value] : a.items()) {
      const auto other = b.find(name);
      if (other == b.end() || !json_equal(value, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

const Json* find_member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(std::string(name));
  if (found == value.end()) return nullptr;
  return &*found;
}

}  // namespace quarn_store
