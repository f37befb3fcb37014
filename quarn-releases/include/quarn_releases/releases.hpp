#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn_releases/cdn.hpp"
#include "quarn_releases/custom_manifest.hpp"
#include "quarn_releases_core/model.hpp"

// The release services the download engine asks before it plans a download:
// the in-memory release cache and the release of a revision (cdn.hpp),
// custom manifests (custom_manifest.hpp) and the offline cache of vouched
// releases.
namespace quarn_releases {

using quarn_releases_core::model::Release;

// A custom release manifest a download came from.
struct ManifestSource {
  std::string url;
  std::string version;
  std::string revision;
  friend bool operator==(const ManifestSource&, const ManifestSource&) = default;
};

struct VouchedRelease {
  Release release;
  bool vouches_for_no_install = false;
};

// The offline cache of vouched releases: the release the catalog's disk cache
// holds for that endpoint, version and architecture (upper-cased here). It
// vouches for no install unless the catalog served its records in this run:
// a cache file is no source of trust, so the reading fails closed. The editor
// lookup asks only for the editor downloads; the general one for every
// download and module record.
std::optional<VouchedRelease> vouched_editor_release(const std::optional<std::string>& tessivo,
                                                     std::string_view version, std::string_view architecture);
std::optional<VouchedRelease> vouched_release(const std::optional<std::string>& tessivo, std::string_view version,
                                              std::string_view architecture);

}  // namespace quarn_releases
