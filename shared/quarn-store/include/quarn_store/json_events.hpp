#pragma once

// JSON as a stream of events, for readers that must see what a parsed value
// no longer shows: a member named twice, and where in the text a value
// stands. parse_json itself is built on this feed, so a reader fed from text
// accepts exactly the texts parse_json accepts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/json.hpp"

namespace quarn_store {

// The receiver of one value's events, in document order. A handler that
// returns false stops the feed.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  virtual bool integer(std::int64_t value) = 0;            // a negative integer
  virtual bool unsigned_integer(std::uint64_t value) = 0;  // a non-negative integer that fits 64 bits
  virtual bool floating(double value) = 0;                 // a fraction, an exponent or a larger integer
  virtual bool string(std::string&& value) = 0;
  virtual bool start_object() = 0;
  virtual bool key(std::string&& name) = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;
};

// Why a feed from text stopped early.
struct JsonFeedStop {
  // Set when the text itself is at fault; none when a handler stopped.
  std::optional<JsonError> syntax;
  // Where: the 1-based line and the byte column of the last byte the parser
  // had taken (the syntax error's own place when there is one).
  std::size_t line = 1;
  std::size_t column = 0;
};

// Feeds exactly one JSON value of the text, under parse_json's rules
// (byte-order mark, UTF-8, nesting limit, nothing but white space after it).
std::expected<void, JsonFeedStop> feed_json_text(std::string_view text, JsonEvents& events,
                                                 std::size_t nesting_limit = kJsonNestingLimit);

// Feeds a parsed value; false when a handler stopped it.
bool feed_json_value(const Json& value, JsonEvents& events);

// Builds the value that its events describe. A repeated member name puts the
// later value in the earlier member's place, as parse_json does.
class JsonBuilder final : public JsonEvents {
 public:
  bool null() override;
  bool boolean(bool value) override;
  bool integer(std::int64_t value) override;
  bool unsigned_integer(std::uint64_t value) override;
  bool floating(double value) override;
  bool string(std::string&& value) override;
  bool start_object() override;
  bool key(std::string&& name) override;
  bool end_object() override;
  bool start_array() override;
  bool end_array() override;

  // True once one whole value has been received.
  bool complete() const { return complete_; }
  Json take();

 private:
  Json* place(Json&& value);
  bool put(Json&& value);
  bool open(Json&& container);
  bool close();

  JsonBox root_;
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  bool complete_ = false;
};

}  // namespace quarn_store
