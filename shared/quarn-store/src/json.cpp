#include "quarn_store/json_library.hpp"

#include <vector>

#include "quarn_store/json_events.hpp"

namespace quarn_store {

std::string JsonError::what() const {
  switch (kind) {
    case JsonErrorKind::Syntax: return "invalid JSON";
    case JsonErrorKind::EndOfInput: return "unexpected end of input";
    case JsonErrorKind::TrailingCharacters: return "trailing characters";
    case JsonErrorKind::TooDeep: return "nesting too deep";
    case JsonErrorKind::ByteOrderMark: return "byte order mark before the value";
    case JsonErrorKind::InvalidUtf8: return "invalid UTF-8";
    case JsonErrorKind::NumberOverflow: return "number overflow";
  }
  return "invalid JSON";
}

std::string JsonError::text() const {
  return what() + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<Json, JsonError> parse_json(std::string_view text, std::size_t nesting_limit) {
  JsonBuilder builder;
  // The builder never stops the feed, so a stop is always the text's fault.
  if (auto fed = feed_json_text(text, builder, nesting_limit); !fed) return std::unexpected(*fed.error().syntax);
  return builder.take();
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

JsonBox::JsonBox() : value_(std::make_unique<Json>()) {}
JsonBox::JsonBox(Json value) : value_(std::make_unique<Json>(std::move(value))) {}
JsonBox::JsonBox(const JsonBox& other) : value_(std::make_unique<Json>(*other)) {}
JsonBox::JsonBox(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(const JsonBox& other) {
  if (this != &other) **this = *other;
  return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(Json value) {
  **this = std::move(value);
  return *this;
}
JsonBox::~JsonBox() = default;

Json& JsonBox::operator*() {
  if (!value_) value_ = std::make_unique<Json>();
  return *value_;
}

const Json& JsonBox::operator*() const {
  static const Json null_value;
  return value_ ? *value_ : null_value;
}

bool operator==(const JsonBox& a, const JsonBox& b) {
  return *a == *b;
}
bool operator==(const JsonBox& a, const Json& b) {
  return *a == b;
}

}  // namespace quarn_store
