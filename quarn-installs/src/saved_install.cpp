#include "quarn_installs/saved_install.hpp"

#include <array>
#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

using Kind = SavedInstallReadError::Kind;

constexpr std::array<std::string_view, 5> kMembers = {"integrity", "size_bytes", "architecture", "short_revision",
                                                      "modules"};
constexpr std::size_t kIntegrity = 0;
constexpr std::size_t kSizeBytes = 1;
constexpr std::size_t kArchitecture = 2;
constexpr std::size_t kShortRevision = 3;
constexpr std::size_t kModules = 4;
// The array form may stop after the architecture; the rest take their
// absent values.
constexpr std::size_t kFewestElements = kArchitecture + 1;

constexpr std::string_view kRecord = "struct SavedInstall";
const std::string kElementsExpected = "expected struct SavedInstall with 5 elements";

quarn_store::Json json_or_null(const std::optional<std::string>& text) {
  return text ? quarn_store::Json(*text) : quarn_store::Json(nullptr);
}

}  // namespace

std::string SavedInstallReadError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool SavedInstallReader::fail(Kind kind, std::string message) {
  if (!error_) error_ = SavedInstallReadError{.kind = kind, .message = std::move(message)};
  return false;
}

bool SavedInstallReader::take_modules_when_complete() {
  if (modules_->complete()) {
    saved_.modules = modules_->take();
    modules_.reset();
  }
  return true;
}

bool SavedInstallReader::value(const Value& v) {
  using Type = Value::Type;
  if (done_ || error_) return false;
  if (modules_) {
    switch (v.type) {
      case Type::Null: modules_->null(); break;
      case Type::Boolean: modules_->boolean(v.flag); break;
      case Type::Integer: modules_->integer(v.integer); break;
      case Type::Unsigned: modules_->unsigned_integer(v.number); break;
      case Type::Floating: modules_->floating(v.floating); break;
      case Type::String: modules_->string(std::move(*v.text)); break;
      case Type::Object: modules_->start_object(); break;
      case Type::Array: modules_->start_array(); break;
    }
    return take_modules_when_complete();
  }
  const bool container = v.type == Type::Object || v.type == Type::Array;
  if (skipping_) {
    if (container) {
      ++skip_depth_;
    } else if (skip_depth_ == 0) {
      skipping_ = false;
    }
    return true;
  }
  if (form_ == Form::None) {
    if (v.type == Type::Object) form_ = Form::Object;
    if (v.type == Type::Array) form_ = Form::Array;
    if (form_ != Form::None) return true;
  }
  std::size_t member = 0;
  if (form_ == Form::Object && pending_) {
    member = *pending_;
    pending_.reset();
  } else if (form_ == Form::Array) {
    member = elements_++;
    if (member >= kMembers.size()) {
      return fail(Kind::InvalidLength, "invalid length: more than 5 elements, " + kElementsExpected);
    }
  } else {
    // Only the record itself can be here: nothing else stands outside a member.
    std::string_view what = "a string";
    switch (v.type) {
      case Type::Null: what = "null"; break;
      case Type::Boolean: what = "a boolean"; break;
      case Type::Integer:
      case Type::Unsigned:
      case Type::Floating: what = "a number"; break;
      default: break;
    }
    return fail(Kind::InvalidType, "invalid type: " + std::string(what) + ", expected " + std::string(kRecord));
  }
  seen_ |= 1U << member;
  if (member == kModules) {
    modules_.emplace();
    return value(v);
  }
  return member_value(member, v);
}

bool SavedInstallReader::member_value(std::size_t member, const Value& v) {
  using Type = Value::Type;
  const std::string name(kMembers[member]);
  const auto wrong = [&](std::string_view expected) {
    std::string what;
    switch (v.type) {
      case Type::Null: what = "null"; break;
      case Type::Boolean: what = v.flag ? "boolean `true`" : "boolean `false`"; break;
      case Type::Integer: what = "integer `" + std::to_string(v.integer) + "`"; break;
      case Type::Unsigned: what = "integer `" + std::to_string(v.number) + "`"; break;
      case Type::Floating: what = "floating point"; break;
      // The text itself stays out of the message: it is read from a file
      // anyone may have written.
      case Type::String: what = "a string"; break;
      case Type::Object: what = "map"; break;
      case Type::Array: what = "a sequence"; break;
    }
    return fail(Kind::InvalidType,
                "invalid type: " + what + ", expected " + std::string(expected) + " for `" + name + "`");
  };
  switch (member) {
    case kIntegrity:
    case kShortRevision: {
      auto& field = member == kIntegrity ? saved_.integrity : saved_.short_revision;
      if (v.type == Type::Null) {
        field.reset();
      } else if (v.type == Type::String) {
        field = std::move(*v.text);
      } else {
        return wrong("a string");
      }
      return true;
    }
    case kSizeBytes:
      if (v.type == Type::Null) {
        saved_.size_bytes.reset();
      } else if (v.type == Type::Unsigned) {
        saved_.size_bytes = v.number;
      } else if (v.type == Type::Integer && v.integer >= 0) {
        saved_.size_bytes = static_cast<std::uint64_t>(v.integer);
      } else if (v.type == Type::Integer) {
        return fail(Kind::InvalidValue,
                    "invalid value: integer `" + std::to_string(v.integer) + "`, expected u64 for `size_bytes`");
      } else {
        return wrong("u64");
      }
      return true;
    default:
      if (v.type != Type::String) return wrong("a string");
      saved_.architecture = std::move(*v.text);
      return true;
  }
}

bool SavedInstallReader::close(bool object) {
  if (done_ || error_) return false;
  if (modules_) {
    object ? modules_->end_object() : modules_->end_array();
    return take_modules_when_complete();
  }
  if (skipping_) {
    if (--skip_depth_ == 0) skipping_ = false;
    return true;
  }
  if (form_ == Form::Object) {
    if (!(seen_ & (1U << kArchitecture))) return fail(Kind::MissingMember, "missing member `architecture`");
  } else if (elements_ < kFewestElements) {
    return fail(Kind::InvalidLength, "invalid length " + std::to_string(elements_) + ", " + kElementsExpected);
  }
  done_ = true;
  return true;
}

bool SavedInstallReader::key(std::string&& name) {
  if (done_ || error_) return false;
  if (modules_) return modules_->key(std::move(name));
  if (skipping_) return true;
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (kMembers[i] != name) continue;
    if (seen_ & (1U << i)) return fail(Kind::DuplicateMember, "duplicate member `" + name + "`");
    pending_ = i;
    return true;
  }
  // Members of other names are read past whatever they hold.
  skipping_ = true;
  skip_depth_ = 0;
  return true;
}

bool SavedInstallReader::null() {
  return value({.type = Value::Type::Null});
}
bool SavedInstallReader::boolean(bool flag) {
  return value({.type = Value::Type::Boolean, .flag = flag});
}
bool SavedInstallReader::integer(std::int64_t number) {
  return value({.type = Value::Type::Integer, .integer = number});
}
bool SavedInstallReader::unsigned_integer(std::uint64_t number) {
  return value({.type = Value::Type::Unsigned, .number = number});
}
bool SavedInstallReader::floating(double number) {
  return value({.type = Value::Type::Floating, .floating = number});
}
bool SavedInstallReader::string(std::string&& text) {
  return value({.type = Value::Type::String, .text = &text});
}
bool SavedInstallReader::start_object() {
  return value({.type = Value::Type::Object});
}
bool SavedInstallReader::start_array() {
  return value({.type = Value::Type::Array});
}
bool SavedInstallReader::end_object() {
  return close(true);
}
bool SavedInstallReader::end_array() {
  return close(false);
}

std::expected<SavedInstall, SavedInstallReadError> read_saved_install_text(std::string_view text) {
  SavedInstallReader reader;
  auto fed = quarn_store::feed_json_text(text, reader);
  if (!fed) {
    const auto& stop = fed.error();
    SavedInstallReadError error = stop.syntax
                                      ? SavedInstallReadError{.kind = Kind::Syntax, .message = stop.syntax->what()}
                                      : reader.error().value_or(SavedInstallReadError{});
    error.line = stop.line;
    error.column = stop.column;
    return std::unexpected(std::move(error));
  }
  return reader.take();
}

std::expected<SavedInstall, SavedInstallReadError> read_saved_install(const quarn_store::Json& value) {
  SavedInstallReader reader;
  if (!quarn_store::feed_json_value(value, reader) || !reader.done()) {
    return std::unexpected(
        reader.error().value_or(SavedInstallReadError{.kind = Kind::InvalidType, .message = "invalid value"}));
  }
  return reader.take();
}

quarn_store::Json write_saved_install(const SavedInstall& saved) {
  quarn_store::Json object = quarn_store::Json::object();
  object["integrity"] = json_or_null(saved.integrity);
  object["size_bytes"] = saved.size_bytes ? quarn_store::Json(*saved.size_bytes) : quarn_store::Json(nullptr);
  object["architecture"] = saved.architecture;
  object["short_revision"] = json_or_null(saved.short_revision);
  object["modules"] = saved.modules;
  return object;
}

quarn_store::Json write_saved_install(const std::optional<SavedInstall>& saved) {
  return saved ? write_saved_install(*saved) : quarn_store::Json(nullptr);
}

}  // namespace quarn_installs
