#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_store/json.hpp"

// A project's package manifest (Packages/manifest.json) read and edited the
// way the editor that owns it expects: the file keeps its encoding and
// byte-order mark, members keep their order, and a version bump can leave
// every other byte of the file as it was.
namespace quarn_package_manifest {

// The encoding found when reading, used again when writing; the values are
// the ones other programs know the encodings by.
enum class ManifestEncoding : std::uint8_t {
  Utf8 = 0,     // no byte-order mark
  Utf8Bom = 1,  // EF BB BF
  Utf16Le = 2,  // FF FE
  Utf16Be = 3,  // FE FF
  Utf32Le = 4,  // FF FE 00 00
  Utf32Be = 5,  // 00 00 FE FF
};

struct ManifestError {
  enum class Kind : std::uint8_t {
    Io,           // reading the file failed (raised by the callers that read it)
    Parse,        // not JSON; `detail` is the reader's error
    NotAnObject,  // JSON whose top level is not an object
  };
  Kind kind = Kind::Parse;
  std::string detail;
  std::string text() const;
};

struct Manifest {
  std::string text;          // the decoded file, without a byte-order mark
  quarn_store::JsonBox root;  // the top-level object, members in file order
  ManifestEncoding encoding = ManifestEncoding::Utf8;
};

// The encoding a file's first bytes announce.
[[nodiscard]] ManifestEncoding detect_encoding(std::string_view bytes);
// The file's text in UTF-8, without any byte-order mark (one more U+FEFF
// after the mark is dropped too). Never fails.
[[nodiscard]] std::string decode_text(std::string_view bytes);
[[nodiscard]] std::expected<Manifest, ManifestError> parse_manifest_bytes(std::string_view bytes);

// The `dependencies` member when it is an object.
[[nodiscard]] const quarn_store::Json* dependencies(const Manifest& manifest);
// Whether `dependencies` has the name, whatever its value.
[[nodiscard]] bool has_dependency(const Manifest& manifest, std::string_view name);
// The name's value when it counts as set: not null, not false, not the number
// 0, not the empty text (arrays and objects always count).
[[nodiscard]] const quarn_store::Json* dependency_value(const Manifest& manifest, std::string_view name);
// Sets the name to the version text; an existing member keeps its place.
// A missing `dependencies` is appended, one that is not an object replaced
// in place.
void add_dependency(Manifest& manifest, std::string_view name, std::string_view version);
// Removes the name, the other members keeping their order; whether it was there.
bool remove_dependency(Manifest& manifest, std::string_view name);

// Replaces, in the text itself, every string value written right after the
// quoted name and a colon by the version, leaving every other byte alone.
// None when the version would need escaping, when nothing was replaced or
// when the result is not a JSON object.
[[nodiscard]] std::optional<std::string> replace_dependency_version(std::string_view text, std::string_view name,
                                                                    std::string_view version);

// The root laid out for people (two spaces a level, ": " after names, empty
// containers as {} and []), non-ASCII as UTF-8, ending in one newline.
[[nodiscard]] std::string to_json_text(const Manifest& manifest);
// The bytes of the text in an encoding, its mark first.
[[nodiscard]] std::string encode_text(ManifestEncoding encoding, std::string_view text);

}  // namespace quarn_package_manifest
