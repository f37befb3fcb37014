#pragma once

// The download service's side of the release catalog: which endpoint serves
// a version, how a manifest answer is classified, which revision ids and
// file names may go into a URL, and how a revision's platform manifest
// becomes a catalog release.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_releases_core/download_urls.hpp"
#include "quarn_releases_core/json_value.hpp"
#include "quarn_releases_core/model.hpp"
#include "quarn_releases_core/tessivo.hpp"

namespace quarn_releases_core {

// The outcome of one manifest request.
struct ManifestParsed {
  JsonValueBox object;
};
struct ManifestUnusable {};
struct ManifestTransient {
  std::variant<std::uint16_t, std::string> reason;  // the status, or the transport failure's text
};
using ManifestResponse = std::variant<ManifestParsed, ManifestUnusable, ManifestTransient>;

struct TransportFailure {
  std::string text;
};
struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;
};
ManifestResponse classify_manifest_response(std::variant<TransportFailure, HttpAnswer> result);

// Non-empty, ASCII letters and digits only.
bool is_revision_token(std::string_view text);
// Non-empty, no leading dot, ASCII letters, digits, '-', '.' and '_' only.
bool is_safe_file_name(std::string_view text);

// The member's text when it exists and is a string.
std::optional<std::string_view> string_member(const JsonValue& object, std::string_view key);

// One platform manifest of a revision, with the documents it came with.
struct ManifestEntry {
  std::string architecture;
  JsonValueBox release_document;   // the revision's release.json
  JsonValueBox platform_document;  // the platform manifest
  std::string revision;
};

// Editor download under base/revision; modules always under the editor
// download base and the revision.
tessivo::ReleaseEntry release_from_revision_manifest(const ManifestEntry& entry, std::string_view base,
                                                     std::string_view platform);
tessivo::ReleaseEntry release_from_manifest(const ManifestEntry& entry, std::string_view release_base,
                                            std::string_view module_base, std::string_view platform);
model::Module module_from_manifest(const JsonValue& object, std::string_view module_base);
// None when the key is absent; else {value, "BYTE"}, the value 0 unless the
// member is an object whose `value` is a number.
std::optional<model::DigitalValue> manifest_size(const JsonValue& object, std::string_view key);

// A text that may be sent as a catalog query argument: non-empty, ASCII
// letters, digits, '-' and '.' only.
bool is_plain_version_text(std::string_view text);

// The modules of the release's download for the platform and architecture
// (the first download when none matches; strict mode then wants the
// platform exact and the architecture equal but for ASCII case).
std::vector<model::Module> download_modules(const model::Release& release, std::string_view platform,
                                            std::string_view architecture, bool strict);

}  // namespace quarn_releases_core
