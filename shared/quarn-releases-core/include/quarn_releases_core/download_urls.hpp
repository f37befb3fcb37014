#pragma once

#include <string>
#include <string_view>

namespace quarn_releases_core {

// The two endpoints of the download service; the paths are fixed.
inline constexpr std::string_view kEditorDownloadBase = "https://download.vorna3d.com/download_vorna";
inline constexpr std::string_view kPreReleaseDownloadBase = "https://beta.vorna3d.com/download";

// The base URL of editor downloads: the pre-release endpoint for versions
// holding a lower-case "a" or "b" anywhere, else the main endpoint.
std::string_view download_base_url(std::string_view version);

// A plain-http catalog URL moves to https unless its host is loopback
// (127.x.y.z, ::1, localhost in any case); every other text stays byte for byte.
std::string upgrade_to_https(std::string_view url);

}  // namespace quarn_releases_core
