#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_store/json.hpp"
#include "quarn_store/json_events.hpp"

// What the install code keeps of one finished download so that the install
// can run later without downloading again, and its JSON form inside the
// install retry records.
namespace quarn_installs {

// Members in the order in which they are written.
struct SavedInstall {
  std::optional<std::string> integrity;  // algorithm, hyphen, digest; kept as read, unchecked
  std::optional<std::uint64_t> size_bytes;
  std::string architecture;  // empty for a module download whose plan names no editor build
  std::optional<std::string> short_revision;
  // The release's module tree as its writer gave it, members in the order
  // they were read; null when absent.
  quarn_store::JsonBox modules;

  friend bool operator==(const SavedInstall& a, const SavedInstall& b) {
    return a.integrity == b.integrity && a.size_bytes == b.size_bytes && a.architecture == b.architecture &&
           a.short_revision == b.short_revision && quarn_store::json_equal(*a.modules, *b.modules);
  }
};

struct SavedInstallReadError {
  enum class Kind : std::uint8_t {
    Syntax,           // the text is not JSON
    InvalidType,      // a value of the wrong JSON type, the record itself included
    InvalidValue,     // a negative size
    MissingMember,    // no "architecture"
    DuplicateMember,  // a known member twice in the object
    InvalidLength,    // fewer than 3 or more than 5 elements in the array form
  };
  Kind kind = Kind::InvalidType;
  std::string message;     // "duplicate member `architecture`", ...
  std::size_t line = 0;    // 1-based; 0 when read from a parsed value
  std::size_t column = 0;  // byte column of the last byte read
  // The message, then " at line L column C" when the place is known.
  std::string to_string() const;
};

// Reads one SavedInstall from the events of its JSON value, so that the
// reader of an enclosing record can hand it the events of its member and
// keep the text's positions. Stops at the first fault.
class SavedInstallReader final : public quarn_store::JsonEvents {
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

  // True once the whole record has been read.
  bool done() const { return done_; }
  const std::optional<SavedInstallReadError>& error() const { return error_; }
  SavedInstall take() { return std::move(saved_); }

 private:
  enum class Form : std::uint8_t { None, Object, Array };
  // One value event, or the start of a container.
  struct Value {
    enum class Type : std::uint8_t { Null, Boolean, Integer, Unsigned, Floating, String, Object, Array } type;
    bool flag = false;
    std::int64_t integer = 0;
    std::uint64_t number = 0;
    double floating = 0;
    std::string* text = nullptr;
  };

  // Routes a value: into the module tree being built, past a skipped
  // member, or to the member it belongs to.
  bool value(const Value& value);
  bool close(bool object);
  bool member_value(std::size_t member, const Value& value);
  bool take_modules_when_complete();
  bool fail(SavedInstallReadError::Kind kind, std::string message);

  SavedInstall saved_;
  Form form_ = Form::None;
  std::optional<std::size_t> pending_;  // the member whose value comes next
  unsigned seen_ = 0;                   // members seen, by index
  std::size_t elements_ = 0;            // elements of the array form so far
  std::size_t skip_depth_ = 0;          // open containers of a skipped value
  bool skipping_ = false;
  std::optional<quarn_store::JsonBuilder> modules_;
  bool done_ = false;
  std::optional<SavedInstallReadError> error_;
};

std::expected<SavedInstall, SavedInstallReadError> read_saved_install_text(std::string_view text);
std::expected<SavedInstall, SavedInstallReadError> read_saved_install(const quarn_store::Json& value);

// The object with its five members in order; absent values as null.
quarn_store::Json write_saved_install(const SavedInstall& saved);
// An absent record is written as null.
quarn_store::Json write_saved_install(const std::optional<SavedInstall>& saved);

}  // namespace quarn_installs
