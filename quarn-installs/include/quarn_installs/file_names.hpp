#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn_installs/artifacts.hpp"
#include "quarn_proc/os_error.hpp"

// The names under which downloaded files are stored in the download folder:
// always one plain, safe component, preferably the server's own name.
namespace quarn_installs {

// Non-empty, not "." or "..", no "/", ":" or "\", no control characters.
bool is_safe_file_name(std::string_view name);

// The URL's last path segment when it is a safe file name (no decoding).
std::optional<std::string> name_from_url(std::string_view url);

// The name from the URL, else "vorna-download-" and the seed's safe characters.
std::string default_file_name(std::string_view url, std::string_view seed);

// The stored `file_name`, else "<lang>.po" for a "language-<lang>" module,
// else the default name. A stored or derived name that is not a safe file
// name is never used, so the result always stays inside its folder.
std::string artifact_file_name(const DownloadArtifact& artifact, std::string_view seed);

// Whether the stored `file_name` is the n-th numbered variant of the default.
std::pair<bool, std::uint32_t> numbered_variant_index(const DownloadArtifact& artifact, std::string_view seed);

bool needs_better_name(const DownloadArtifact& artifact, std::string_view seed);

// The artifact's name, improved from the probe (content-disposition, then the
// final URL) when the artifact's own name is poor.
std::string choose_file_name(const DownloadArtifact& artifact, std::string_view seed, const ProbeInfo& probe);

std::optional<std::string> parse_content_disposition(std::string_view value);

// Renames `source` to the first free numbered variant of `wanted`. The rename
// never replaces a file: one that appears at the candidate meanwhile moves
// the file on to the next name.
std::expected<std::filesystem::path, quarn_proc::OsError> move_to_free_name(const std::filesystem::path& source,
                                                                           const std::filesystem::path& wanted);

}  // namespace quarn_installs
