#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases_core/json_value.hpp"

// The release catalog's records. Field names are the catalog's JSON keys and
// the declaration order is the order the writer emits.
namespace quarn_releases_core::model {

struct DigitalValue {
  double value = 0;
  std::string unit;  // "KILOBYTE", "MEGABYTE", "GIGABYTE"; anything else means bytes
  friend bool operator==(const DigitalValue&, const DigitalValue&) = default;
};

struct FileReference {
  std::string url;
  friend bool operator==(const FileReference&, const FileReference&) = default;
};

struct ExtractedPathRename {
  std::string from;
  std::string to;
  friend bool operator==(const ExtractedPathRename&, const ExtractedPathRename&) = default;
};

struct Eula {
  std::string url;
  std::string label;
  std::string message;
  friend bool operator==(const Eula&, const Eula&) = default;
};

struct ReleaseLabel {
  std::optional<std::string> id;
  std::optional<std::string> labelText;
  std::string description;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  friend bool operator==(const ReleaseLabel&, const ReleaseLabel&) = default;
};

struct Module {
  std::string id;  // required
  std::string url;
  std::optional<std::string> integrity;
  std::string name;
  std::string description;
  std::string category;
  bool required = false;
  bool hidden = false;
  bool preSelected = false;
  std::optional<DigitalValue> downloadSize;
  std::optional<DigitalValue> installedSize;
  std::vector<Module> subModules;
  std::vector<Eula> eula;
  std::optional<std::string> destination;  // "{VORNA_PATH}" stands for the editor's folder
  std::optional<ExtractedPathRename> extractedPathRename;
  std::optional<std::string> cmd;
  friend bool operator==(const Module&, const Module&) = default;
};

struct Download {
  std::string url;
  std::optional<std::string> integrity;
  std::string platform;
  std::string architecture;
  std::optional<DigitalValue> downloadSize;
  std::optional<DigitalValue> installedSize;
  std::vector<Module> modules;
  friend bool operator==(const Download&, const Download&) = default;
};

struct Release {
  std::string version;  // required
  std::optional<std::string> productName;
  std::string stream;
  bool recommended = false;
  std::string releaseDate;
  std::optional<FileReference> releaseNotes;
  std::vector<Download> downloads;
  std::optional<ReleaseLabel> label;
  friend bool operator==(const Release&, const Release&) = default;
};

struct ReleasesApiResponse {
  std::vector<Release> results;
  friend bool operator==(const ReleasesApiResponse&, const ReleasesApiResponse&) = default;
};

enum class ReadErrorKind {
  Syntax,          // not JSON, or JSON that ends early
  InvalidType,     // null for a field that is not optional, or a value of the wrong kind
  MissingField,    // `version` of a release or `id` of a module
  DuplicateField,  // a listed key twice in one object of JSON text
  TooDeep,         // nesting past max_nesting_depth
};

struct ReadError {
  ReadErrorKind kind;
  std::string message;     // "missing field `version`", "duplicate field `url`", ...
  std::size_t line = 0;    // 1-based; 0 when read from a parsed value
  std::size_t column = 0;  // 1-based
  // The message with " at line L column C" when a position is known.
  std::string to_string() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Containers nested deeper than this fail the read. The catalog sends at
// most three levels of modules below a download, about a dozen levels in
// all; the limit leaves ample room and bounds the work a hostile document
// can ask for.
inline constexpr std::size_t max_nesting_depth = 128;

// One reader and one writer per record type, from and to JSON text or a
// parsed JSON value. T is one of the nine records above.
template <class T>
std::expected<T, ReadError> read_json_text(std::string_view text);
template <class T>
std::expected<T, ReadError> read_json_value(const JsonValue& value);
template <class T>
std::string write_json_text(const T& record);
template <class T>
JsonValue write_json_value(const T& record);

}  // namespace quarn_releases_core::model

namespace quarn_releases_core {

// The byte count of a size: value times the unit's factor, 0 when not
// positive, saturated at the largest 64-bit count.
std::uint64_t digital_value_bytes(const model::DigitalValue& size);

}  // namespace quarn_releases_core
