#pragma once

// Custom release manifests: a release.json named directly by a URL (a deep
// link's `manifest`), describing one editor build. Every URL in it passes the
// manifest URL rules before the build is accepted; each refusal is one log
// line and the build is then nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases/cdn.hpp"
#include "quarn_releases/urls.hpp"

namespace quarn_releases {

enum class CustomBuildPolicy {
  Remote,   // an https manifest: the editor download on the download service, modules on any https host
  Local,    // a file manifest: files inside its folder, other URLs on the download service
  Refused,  // a file manifest without a usable folder
};

struct CustomRelease {
  ManifestRelease release;
  std::string revision;
};

// The build of a custom manifest for X86_64.
std::optional<CustomRelease> custom_release(std::string_view version, const std::optional<std::string>& changeset,
                                            std::string_view manifest_url, bool allow_local);
// The download engine's form: the architecture upper-cased, the release only.
std::optional<Release> custom_release_for_download(std::string_view manifest_url, std::string_view version,
                                                   const std::optional<std::string>& changeset,
                                                   std::string_view architecture, bool allow_local);

// Reads a manifest whose URL already passed its check.
std::optional<CustomRelease> read_custom_manifest(std::string_view manifest_url,
                                                  const std::vector<std::string>& architectures,
                                                  std::string_view version, const std::optional<std::string>& changeset,
                                                  CustomBuildPolicy policy);

// Equal but for ASCII case, or a prefix of the revision of at least 12 characters.
bool changeset_matches(std::string_view changeset, std::string_view revision);

// "location: ..." for a file URL, else "host: ...".
std::string describe_manifest_url(std::string_view url);

// "ALPHA" or "BETA" for a version whose third number is followed by a or b
// (either case), else "TECH".
std::string_view stream_of_version(std::string_view version);

}  // namespace quarn_releases
