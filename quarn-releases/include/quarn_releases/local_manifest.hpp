#pragma once

// Local custom builds: a custom release manifest that is a file on this
// machine, and archives beside it. Every file is checked to be a regular
// file that really lies in the folder its URL names before it is read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_releases/urls.hpp"
#include "quarn_releases_core/json_value.hpp"

namespace quarn_releases::local_manifest {

inline constexpr std::uint64_t kManifestSizeLimit = 64ull * 1024 * 1024;

enum class DownloadKind { EditorDownload, Module };

// "editor download" or "module".
std::string_view kind_label(DownloadKind kind);

// Lets a test act between the file check and the open.
struct ReadHooks {
  std::function<void()> before_open;
};

// The manifest's top-level JSON object, or nothing (each refusal logged).
std::optional<quarn_releases_core::JsonValue> read_local_manifest(std::string_view url, const ReadHooks& hooks = {});

// The accepted URL as the parser writes it, or nothing (each refusal logged).
// A file URL must name a regular file strictly inside the manifest's
// directory; any other URL must pass the strict remote rule.
std::optional<std::string> check_local_build_url(DownloadKind kind, std::string_view url,
                                                 const UrlParts& manifest_directory);

// The canonical folder of a local manifest, for a file URL when `allow_local`.
std::optional<std::filesystem::path> local_manifest_dir(std::string_view url, bool allow_local);

// A regular file (not a link) whose folder as written resolves to the folder
// its canonical path lies in.
bool is_regular_file_in_its_directory(const std::filesystem::path& path);

void log_refusal(std::string_view reason, std::string_view location);

// The file path a parsed file URL names (no host, or "localhost"), decoded.
std::optional<std::filesystem::path> file_path_of(const UrlParts& url);

// The manifest URL without query and fragment, cut before its last '/';
// nothing when no '/' is left.
std::optional<std::string> manifest_directory_text(std::string_view url);

}  // namespace quarn_releases::local_manifest
