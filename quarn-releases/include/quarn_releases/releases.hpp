#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases/cdn.hpp"
#include "quarn_releases_core/model.hpp"

// The release services the download engine asks before it plans a download:
// the in-memory release cache and the release of a revision (cdn.hpp),
// custom manifests and the offline cache of vouched releases.
namespace quarn_releases {

using quarn_releases_core::model::Release;

// A custom release manifest a download came from.
struct ManifestSource {
  std::string url;
  std::string version;
  std::string revision;
  friend bool operator==(const ManifestSource&, const ManifestSource&) = default;
};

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
