#pragma once

// The rules a custom manifest URL, and every download URL a custom manifest
// names, must pass before anything is fetched or read, and the forms in
// which such URLs reach the log.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases/urls.hpp"

namespace quarn_releases::manifest_url {

enum class ManifestUrlError : std::uint8_t {
  InvalidUrl = 0,
  InsecureScheme = 1,
  HasCredentials = 2,
  NonDefaultPort = 3,
  IpLiteralHost = 4,
  PunycodeHost = 5,
  HostNotAllowed = 6,
  PathNotAllowed = 7,
  LocalHostNotAllowed = 8,
  LocalPathNotAllowed = 9,
  LocalNotAManifest = 10,
  LocalOutsideManifestDir = 11,
};

// "invalid-url", "insecure-scheme", ...: what logs and links show.
std::string_view reason_token(ManifestUrlError error);

// The hosts of the download service that custom builds may name.
inline constexpr std::string_view kMainDownloadHost = "download.vorna3d.com";
inline constexpr std::string_view kBetaDownloadHost = "beta.vorna3d.com";
inline constexpr std::string_view kBuildsHost = "builds.vorna3d.com";

using Checked = std::expected<UrlParts, ManifestUrlError>;

bool is_file_url(std::string_view text);

// https on a domain without credentials or a port of its own; on the builds
// host the path must start with a build identifier; `strict` also wants one
// of the download service's hosts.
Checked check_download_url(std::string_view text, bool strict);
// A file URL without host (or "localhost"), query or fragment whose path is
// safe to open: no empty, dot or encoded-slash segment, no control character.
Checked check_local_url(std::string_view text);
// The local rule and a ".json" file name when `allow_local` and the text is a
// file URL; the strict remote rule otherwise.
Checked check_manifest_url(std::string_view text, bool allow_local);
// The local rule, and a path below the manifest's directory.
Checked check_local_download_url(std::string_view text, const UrlParts& manifest_directory);

// The segments of a file URL's path after its leading '/', still
// percent-encoded; nothing for another host.
std::optional<std::vector<std::string>> local_path_segments(const UrlParts& url);

// The host for a log line: "(unparseable)" or "(none)" when there is none.
std::string host_for_log(std::string_view text);
// A file URL's path or the text, decoded, with the home folder shown as "~"
// and another user's folder name as "<user>".
std::string display_location(std::string_view text, const std::optional<std::string>& home);
// The display form with HOME taken from the environment and credentials and
// tokens removed.
std::string redacted_location(std::string_view text);

}  // namespace quarn_releases::manifest_url
