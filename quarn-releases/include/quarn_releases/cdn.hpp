#pragma once

// Releases of one build (version and revision) from the download service's
// release manifests, and the process-wide memory of the releases fetched
// this run.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_releases_core/manifest.hpp"
#include "quarn_releases_core/model.hpp"

namespace quarn_releases {

using quarn_releases_core::ManifestEntry;
using quarn_releases_core::ManifestResponse;
using quarn_releases_core::model::Release;

inline constexpr std::chrono::milliseconds kManifestTimeout{10000};
inline constexpr std::uint64_t kManifestBodyLimit = 64ull * 1024 * 1024;

// One GET with Accept: application/json: the document (2xx and a JSON
// object), unusable (any other 2xx body or status) or transient (no answer,
// 408, 429, 5xx).
ManifestResponse fetch_json(const std::string& url, std::chrono::milliseconds timeout = kManifestTimeout);

struct ManifestRelease {
  std::string architecture;
  Release release;
  friend bool operator==(const ManifestRelease&, const ManifestRelease&) = default;
};

// `incomplete`: at least one request failed for a reason that may pass.
struct ManifestFetch {
  std::vector<ManifestEntry> records;
  bool incomplete = false;
};
struct ReleasesFetch {
  std::vector<ManifestRelease> releases;
  bool incomplete = false;
};
struct ModulesFetch {
  std::optional<quarn_releases_core::JsonValueBox> modules;  // a non-empty array
  bool incomplete = false;
};

// base/revision/release.json, then one platform manifest per architecture
// (in the caller's order); at most one request for each.
ManifestFetch fetch_release_manifests(std::string_view base, std::string_view platform, std::string_view version,
                                      std::string_view revision, const std::vector<std::string>& architectures,
                                      std::chrono::milliseconds timeout = kManifestTimeout);
ReleasesFetch fetch_releases(std::string_view base, std::string_view platform, std::string_view version,
                             std::string_view revision, const std::vector<std::string>& architectures,
                             std::chrono::milliseconds timeout = kManifestTimeout);
ModulesFetch fetch_modules(std::string_view base, std::string_view platform, std::string_view version,
                           std::string_view revision, std::string_view architecture,
                           std::chrono::milliseconds timeout = kManifestTimeout);

struct CachedRelease {
  std::string revision;
  Release release;
};

// The newest remembered release of exactly that version whose architecture
// equals `architecture` but for ASCII case.
std::optional<CachedRelease> cached_release(std::string_view version, std::string_view architecture);
// Remembers each release under the revision, replacing an entry of the same
// version and exactly the same architecture.
void cache_releases(std::string_view revision, const std::vector<ManifestRelease>& releases);

// The remembered release when its revision is this one; else one fetch for
// LINUX and the architecture, remembered when `remember` is on.
std::optional<Release> resolve_release(std::string_view base, std::string_view version, std::string_view revision,
                                       std::string_view architecture, bool remember,
                                       std::chrono::milliseconds timeout = kManifestTimeout);

// Whether a platform manifest's `url` stays inside the release folder once
// joined to it: no scheme or host of its own, no leading slash, no "." or
// ".." segment, no backslash, no percent-encoded slash or backslash.
bool is_relative_file_url(std::string_view url);

}  // namespace quarn_releases
