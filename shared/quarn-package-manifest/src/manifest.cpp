#include "quarn_package_manifest/manifest.hpp"

#include <vector>

#include "foundation/utf8.hpp"
#include "quarn_editor_discovery/text_decoding.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_package_manifest {
namespace {

using quarn_store::Json;

constexpr std::string_view kDependencies = "dependencies";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool starts_with_bytes(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

Json* mutable_dependencies(Manifest& manifest) {
  Json& root = *manifest.root;
  auto member = root.find(std::string(kDependencies));
  if (member == root.end() || !member->is_object()) return nullptr;
  return &*member;
}

void append_utf16_unit(std::string& out, std::uint32_t unit, bool big_endian) {
  const auto high = static_cast<char>((unit >> 8) & 0xFF);
  const auto low = static_cast<char>(unit & 0xFF);
  if (big_endian) {
    out += high;
    out += low;
  } else {
    out += low;
    out += high;
  }
}

void append_utf32_unit(std::string& out, std::uint32_t unit, bool big_endian) {
  for (int k = 0; k < 4; ++k) {
    const int shift = big_endian ? 8 * (3 - k) : 8 * k;
    out += static_cast<char>((unit >> shift) & 0xFF);
  }
}

}  // namespace

std::string ManifestError::text() const {
  switch (kind) {
    case Kind::Io:
      return detail.empty() ? "cannot read the manifest" : detail;
    case Kind::Parse:
      return detail;
    case Kind::NotAnObject:
      return "not an object";
  }
  return detail;
}

ManifestEncoding detect_encoding(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(bytes, kByteOrderMark)) return ManifestEncoding::Utf8Bom;
  if (bytes.size() >= 4) {
    if (starts_with_bytes(bytes, "\x00\x00\xFE\xFF"sv)) return ManifestEncoding::Utf32Be;
    if (starts_with_bytes(bytes, "\xFF\xFE\x00\x00"sv)) return ManifestEncoding::Utf32Le;
  }
  if (starts_with_bytes(bytes, "\xFF\xFE"sv)) return ManifestEncoding::Utf16Le;
  if (starts_with_bytes(bytes, "\xFE\xFF"sv)) return ManifestEncoding::Utf16Be;
  return ManifestEncoding::Utf8;
}

std::string decode_text(std::string_view bytes) {
  std::string text = quarn_editor_discovery::decode_text(bytes);
  // Some writers put a second mark after the first; it is not content.
  if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  return text;
}

std::expected<Manifest, ManifestError> parse_manifest_bytes(std::string_view bytes) {
  Manifest manifest;
  manifest.encoding = detect_encoding(bytes);
  manifest.text = decode_text(bytes);
  auto parsed = quarn_store::parse_json(manifest.text);
  if (!parsed) return std::unexpected(ManifestError{ManifestError::Kind::Parse, parsed.error().text()});
  if (!parsed->is_object()) return std::unexpected(ManifestError{ManifestError::Kind::NotAnObject, {}});
  manifest.root = std::move(*parsed);
  return manifest;
}

const Json* dependencies(const Manifest& manifest) {
  const Json* member = quarn_store::find_member(*manifest.root, kDependencies);
  return member != nullptr && member->is_object() ? member : nullptr;
}

bool has_dependency(const Manifest& manifest, std::string_view name) {
  const Json* deps = dependencies(manifest);
  return deps != nullptr && quarn_store::find_member(*deps, name) != nullptr;
}

const Json* dependency_value(const Manifest& manifest, std::string_view name) {
  const Json* deps = dependencies(manifest);
  if (deps == nullptr) return nullptr;
  const Json* value = quarn_store::find_member(*deps, name);
  if (value == nullptr || value->is_null()) return nullptr;
  if (value->is_boolean() && !value->get<bool>()) return nullptr;
  if (value->is_number() && value->get<double>() == 0.0) return nullptr;
  if (value->is_string() && value->get_ref<const std::string&>().empty()) return nullptr;
  return value;
}

void add_dependency(Manifest& manifest, std::string_view name, std::string_view version) {
  Json& root = *manifest.root;
  auto member = root.find(std::string(kDependencies));
  if (member == root.end()) {
    quarn_store::set_member(root, kDependencies, Json::object());
  } else if (!member->is_object()) {
    *member = Json::object();
  }
  Json* deps = mutable_dependencies(manifest);
  quarn_store::set_member(*deps, name, Json(std::string(version)));
}

bool remove_dependency(Manifest& manifest, std::string_view name) {
  Json* deps = mutable_dependencies(manifest);
  if (deps == nullptr) return false;
  return deps->erase(std::string(name)) > 0;
}

std::string to_json_text(const Manifest& manifest) { return quarn_store::to_json_text_indented(*manifest.root) + "\n"; }

std::string encode_text(ManifestEncoding encoding, std::string_view text) {
  switch (encoding) {
    case ManifestEncoding::Utf8:
      return std::string(text);
    case ManifestEncoding::Utf8Bom:
      return std::string(kByteOrderMark) + std::string(text);
    case ManifestEncoding::Utf16Le:
    case ManifestEncoding::Utf16Be:
    case ManifestEncoding::Utf32Le:
    case ManifestEncoding::Utf32Be:
      break;
  }
  const bool big_endian = encoding == ManifestEncoding::Utf16Be || encoding == ManifestEncoding::Utf32Be;
  const bool wide = encoding == ManifestEncoding::Utf32Le || encoding == ManifestEncoding::Utf32Be;
  std::string out;
  out.reserve(text.size() * (wide ? 4 : 2) + 4);
  // The text is the program's own UTF-8; anything that is not becomes U+FFFD.
  const std::vector<char32_t> code_points = foundation::code_points_per_subpart(text);
  if (wide) {
    append_utf32_unit(out, 0xFEFF, big_endian);
    for (const char32_t c : code_points) append_utf32_unit(out, c, big_endian);
    return out;
  }
  append_utf16_unit(out, 0xFEFF, big_endian);
  for (const char32_t c : code_points) {
    if (c >= 0x10000) {
      const std::uint32_t offset = c - 0x10000;
      append_utf16_unit(out, 0xD800 + (offset >> 10), big_endian);
      append_utf16_unit(out, 0xDC00 + (offset & 0x3FF), big_endian);
    } else {
      append_utf16_unit(out, c, big_endian);
    }
  }
  return out;
}

}  // namespace quarn_package_manifest
