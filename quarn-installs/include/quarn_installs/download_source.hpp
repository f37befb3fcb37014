#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_installs/artifacts.hpp"
#include "quarn_releases_core/model.hpp"

// Where downloads go, whether the internal download features are on, and
// from which URL each file is fetched.
namespace quarn_installs {

// The `path` of the store document secondaryDownloadLocation when it is a
// non-empty text, else <config dir>/downloads ("downloads" without one).
std::filesystem::path downloads_dir();

// True only for a signed-in internal user, unless the feature flag
// internal-download-features resolves to false.
bool internal_download_features();

// Whether an e-mail address belongs to one of the publisher's own domains or
// a sub-domain of one, whatever the case of its letters; an address with
// more than one at sign, or an empty local part or domain, never does.
[[nodiscard]] bool is_internal_email(std::string_view address);
// Whether the active account has an internal address; false without one.
[[nodiscard]] bool is_internal_user();
// The base location that replaces the catalog's source of each download: the
// "customDownloadLocation" text of the legacy "Settings" file of the
// configuration directory when it has one (an empty text meaning none, even
// when the services configuration names a location), else the services
// configuration's non-empty one. Nothing without a configuration directory.
// Read afresh on every call.
[[nodiscard]] std::optional<std::string> custom_download_location();
// custom_download_location for internal users only.
[[nodiscard]] std::optional<std::string> internal_custom_download_location();

// The artifact of one release module: chosen and catalog URL, integrity when
// not blank, size by the catalog's size rule.
DownloadArtifact module_download_artifact(const quarn_releases_core::model::Module& module);

}  // namespace quarn_installs

namespace quarn_installs::downloads_partials {

// Whether the path's folder, links resolved, is the root or lies below it
// (the final component itself is not resolved).
bool inside_root(const std::filesystem::path& root, const std::filesystem::path& path);

// The download folder, <config>/downloads and <config>/Templates, without repeats.
std::vector<std::filesystem::path> download_roots();
bool inside_download_roots(const std::filesystem::path& path);

}  // namespace quarn_installs::downloads_partials

namespace quarn_installs::download_source {

enum class DownloadKind : std::uint8_t { Editor, Module };

// (chosen URL, catalog URL). File URLs come back unchanged twice; otherwise
// the catalog URL is upgraded to https, and an internal user's custom download
// location (http or https) takes the catalog path.
std::pair<std::string, std::string> resolve_source(std::string_view url, DownloadKind kind);

}  // namespace quarn_installs::download_source
