#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases_core/model.hpp"

// The release services the download engine asks before it plans a download:
// the in-memory release cache, the release of a revision, custom manifests
// and the offline cache of vouched releases.
namespace quarn_releases {

using quarn_releases_core::model::Release;

// A custom release manifest a download came from.
struct ManifestSource {
  std::string url;
  std::string version;
  std::string revision;
  friend bool operator==(const ManifestSource&, const ManifestSource&) = default;
};

struct ManifestRelease {
  std::string architecture;
  Release release;
};

struct CachedRelease {
  std::string revision;
  Release release;
};

// The newest cache entry whose release version equals `version` exactly and
// whose architecture equals `architecture` ignoring ASCII case.
std::optional<CachedRelease> cached_release(std::string_view version, std::string_view architecture);

// Remembers every release under `revision`, replacing an entry of the same
// version and architecture.
void cache_releases(std::string_view revision, const std::vector<ManifestRelease>& releases);

// The release of one build: from the cache when its entry for (version,
// architecture) carries the same revision. Reading the build's release
// manifest from the download service is not done by this program yet, so
// a build that is not cached gives nothing.
std::optional<Release> resolve_release(std::string_view base, std::string_view version, std::string_view revision,
                                       std::string_view architecture, bool remember);

// The release a custom manifest names. Custom manifests are not read by this
// program yet: always nothing.
std::optional<Release> custom_release(std::string_view url, std::string_view version, std::string_view revision,
                                      std::string_view architecture, bool allow_local);

struct VouchedRelease {
  Release release;
  bool vouches_for_no_install = false;
};

// The offline cache of vouched releases; there is no such cache yet, so both
// lookups give nothing.
std::optional<VouchedRelease> vouched_editor_release(const std::optional<std::string>& tessivo,
                                                     std::string_view version, std::string_view architecture);
std::optional<VouchedRelease> vouched_release(const std::optional<std::string>& tessivo, std::string_view version,
                                              std::string_view architecture);

// The folder holding a local manifest: for a file URL when `permitted`.
std::optional<std::filesystem::path> local_manifest_dir_for(std::string_view location, bool permitted);

}  // namespace quarn_releases
