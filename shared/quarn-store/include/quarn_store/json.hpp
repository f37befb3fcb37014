#pragma once

// The program's one JSON layer. Every component that reads or writes JSON
// (store documents, service answers, protocol frames) goes through it, so
// that member order, repeated members, the nesting limit, the byte-order-mark
// rule and exact 64-bit integers are the same everywhere.
//
// This header only names the value type, so public headers stay light.
// Implementation files that look inside values include
// "quarn_store/json_library.hpp", which brings the whole JSON library.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quarn_store {

// The members of an object: in insertion order, with their names indexed
// once there are a few (defined in json_library.hpp).
template <class Key, class T, class IgnoredLess, class Allocator>
struct JsonMembers;

// A JSON value whose objects keep their members in insertion order. Integers
// that fit 64 bits keep their exact value (signed and unsigned are kept
// apart); every other number is a double, and 5 and 5.0 stay different.
// Adding and finding members takes constant time on average, however many
// an object has.
using Json = nlohmann::basic_json<JsonMembers>;

// Documents nest at most this deep; one level more is malformed.
inline constexpr std::size_t kJsonNestingLimit = 128;

enum class JsonErrorKind : std::uint8_t {
  Syntax,              // not JSON at that point
  EndOfInput,          // the text ends inside the value
  TrailingCharacters,  // something other than JSON whitespace after the value
  TooDeep,             // nested deeper than the limit
  ByteOrderMark,       // a leading byte-order mark: the text is not plain JSON
  InvalidUtf8,         // the text is not UTF-8
  NumberOverflow,      // a number too large for a double (1e400)
};

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::Syntax;
  std::size_t line = 1;    // 1-based
  std::size_t column = 0;  // 1-based byte column of the offending byte within its line
  // What is wrong, without the place: "trailing characters".
  std::string what() const;
  // "<what> at line <line> column <column>", for example
  // "trailing characters at line 1 column 4".
  std::string text() const;
};

// Parses exactly one JSON value, followed only by JSON whitespace (space,
// tab, carriage return, line feed). When an object names a member twice the
// later value replaces the earlier one in the earlier member's place.
[[nodiscard]] std::expected<Json, JsonError> parse_json(std::string_view text,
                                                        std::size_t nesting_limit = kJsonNestingLimit);

// Compact text: no whitespace between tokens, no trailing newline, members in
// their order, non-ASCII characters as UTF-8 (invalid UTF-8 in a string is
// written as U+FFFD).
std::string to_json_text(const Json& value);
// The same text laid out for people: two spaces per level, one member or
// element per line, ": " after a member's name; empty arrays and objects stay
// "[]" and "{}". No trailing newline.
std::string to_json_text_indented(const Json& value);

// Sets `name` in an object: an existing member keeps its place, a new one is
// appended. `object` must be an object.
void set_member(Json& object, std::string_view name, Json value);

// Swap removal: takes the member out and moves the object's last member into
// its place. Returns the removed value, or none when there was no such member
// (or `object` is not an object).
std::optional<Json> swap_remove_member(Json& object, std::string_view name);

// Value equality as documents mean it: objects are equal when they have the
// same member names with equal values, in any order; an integer never equals
// a floating-point number (5 and 5.0 differ). Use it instead of ==.
bool json_equal(const Json& a, const Json& b);

// The member's value, or null when `value` is not an object or lacks it.
const Json* find_member(const Json& value, std::string_view name);

// A JSON value kept inside a record whose header must stay light: it copies,
// moves and compares like the value it holds (null when nothing was put in),
// and is reached with * and -> where the JSON library is included.
class JsonBox {
 public:
  JsonBox();
  // Implicit, so that records are built from values as before.
  JsonBox(Json value);  // NOLINT(google-explicit-constructor)
  JsonBox(const JsonBox& other);
  JsonBox(JsonBox&& other) noexcept;
  JsonBox& operator=(const JsonBox& other);
  JsonBox& operator=(JsonBox&& other) noexcept;
  JsonBox& operator=(Json value);
  ~JsonBox();

  Json& operator*();
  const Json& operator*() const;
  Json* operator->() { return &**this; }
  const Json* operator->() const { return &**this; }
  // Passes the value on wherever a JSON value is taken.
  operator Json&() & { return **this; }               // NOLINT(google-explicit-constructor)
  operator const Json&() const& { return **this; }    // NOLINT(google-explicit-constructor)
  operator Json&&() && { return std::move(**this); }  // NOLINT(google-explicit-constructor)

  // nlohmann's value equality, as the records compared before.
  friend bool operator==(const JsonBox& a, const JsonBox& b);
  friend bool operator==(const JsonBox& a, const Json& b);

 private:
  // Empty only after a move; reading it then gives null again.
  std::unique_ptr<Json> value_;
};

}  // namespace quarn_store
