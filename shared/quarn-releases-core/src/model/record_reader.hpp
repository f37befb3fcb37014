#pragma once

// The one set of reading rules of the release records, fed by events: the
// text reader feeds it while it scans JSON text in one pass, the value
// reader while it walks a parsed value. Each handler returns false once the
// read has failed; error() then says why.

#include <optional>
#include <string>
#include <vector>

#include "model/record_types.hpp"

namespace quarn_releases_core::model::detail {

class RecordReader {
 public:
  RecordReader(const RecordType& root, void* destination);

  bool null_value();
  bool boolean(bool value);
  bool number(double value);
  bool string(std::string&& value);
  bool start_object();
  bool key(std::string_view key);
  bool end_object();
  bool start_array();
  bool end_array();

  bool done() const { return finished_; }
  const std::optional<ReadError>& error() const { return error_; }
  // A failure found outside the rules (a syntax error of the text).
  void fail(ReadErrorKind kind, std::string message);

 private:
  // What the next value must be.
  struct Expectation {
    FieldKind kind;
    const RecordType* record;  // for records and record lists
    void* storage;             // the field or list to fill
    bool root = false;         // the top-level record itself
  };
  struct Frame {
    enum class Type { Record, List, Skip } type;
    const RecordType* record = nullptr;
    void* storage = nullptr;  // the record object or the list
    std::uint32_t seen = 0;   // fields seen so far, by index
    const Field* pending = nullptr;
    bool skip_next = false;  // an unknown key: its value is skipped
    std::size_t skip_depth = 0;
  };

  std::optional<Expectation> expectation();
  void value_consumed();
  bool invalid_type(std::string_view unexpected);
  bool enter_container();
  // True when the container opening now belongs to a value being skipped
  // (inside a skipped value, or the value of an unknown key).
  bool skip_container();
  bool push_record(const RecordType& type, void* object);

  const RecordType& root_;
  void* root_storage_;
  std::vector<Frame> stack_;
  bool started_ = false;
  bool finished_ = false;
  std::size_t depth_ = 0;
  std::optional<ReadError> error_;
};

}  // namespace quarn_releases_core::model::detail
