#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_package_manifest/manifest.hpp"
#include "quarn_package_manifest/write_file.hpp"
#include "quarn_proc/os_error.hpp"
#include "quarn_projects/errors.hpp"
#include "quarn_store/json.hpp"

// Edits of a project's package manifest (Packages/manifest.json) for the
// features that need a package before the editor opens the project. Each
// operation reads the manifest afresh, changes only what it must and writes
// it back atomically in the encoding it was found in. They block on the file
// system: call them off the main thread. Edits of one manifest made in this
// process run one after the other, so none is lost to another; the editor
// writing the file at the same moment stays out of reach.
namespace quarn_projects::project_manifest {

// The manifest as read: its decoded text, its object (members in file
// order) and the encoding to write it back in.
using ManifestDocument = quarn_package_manifest::Manifest;

// Read and written only up to this size, so every file written reads back.
inline constexpr std::size_t kManifestSizeLimit = 1'048'576;

// The package registry that serves packages unless a manifest names another.
inline constexpr std::string_view kDefaultPackageRegistry = "https://packages.vorna3d.com";

// What the edits take from the program's configuration.
struct EditSettings {
  // The official package registry's address (from the services
  // configuration); packages served by any other registry are left alone.
  std::string official_registry{kDefaultPackageRegistry};
  quarn_package_manifest::WriteAttempts write;
};

// One package the project-analysis run needs.
struct PackageRequest {
  std::string name;
  std::string version;                 // added when the project lacks the package
  std::optional<std::string> minimum;  // a registry package below it is raised to it
};

// The scoped registry that serves a package best so far: the length of its
// longest scope matching the name, and the registry entry.
struct ScopedRegistryChoice {
  std::size_t score = 0;
  quarn_store::JsonBox entry;
};

std::filesystem::path manifest_path(const std::filesystem::path& project);

std::expected<ManifestDocument, ChainedError> read_manifest(const std::filesystem::path& path);
std::expected<void, ChainedError> write_manifest(const std::filesystem::path& path,
                                                 quarn_package_manifest::ManifestEncoding encoding, std::string_view text,
                                                 const quarn_package_manifest::WriteAttempts& attempts = {});

// Makes sure the project depends on at least `version`; true when the file changed.
std::expected<bool, ChainedError> ensure_dependency(const std::filesystem::path& project, std::string_view name,
                                                    std::string_view version, const EditSettings& settings = {});
// Removes a set pin; true when it was removed.
std::expected<bool, ChainedError> remove_dependency(const std::filesystem::path& project, std::string_view name,
                                                    const EditSettings& settings = {});
// The names (in the order given) that `dependencies` lacks.
std::expected<std::vector<std::string>, ChainedError> missing_dependencies(const std::filesystem::path& project,
                                                                          const std::vector<std::string>& names);
// Adds the missing ones of (name, version) pairs in one write; the names added.
std::expected<std::vector<std::string>, ChainedError> add_missing_dependencies(
    const std::filesystem::path& project, const std::vector<std::pair<std::string, std::string>>& pairs,
    const EditSettings& settings = {});
// Adds absent packages and raises registry packages below their minimum; the
// names added or raised.
std::expected<std::vector<std::string>, ChainedError> ensure_minimum_packages(
    const std::filesystem::path& project, const std::vector<PackageRequest>& requests, const EditSettings& settings = {});

// Lower-case letters, digits, '-', '.', '_'; 1 to 214 bytes; starting and
// ending with a letter or digit; at least one dot and no empty segment.
[[nodiscard]] bool is_valid_package_name(std::string_view name);

// One step of choosing the scoped registry of a package: the entry wins
// when its longest matching scope is at least as long as the best so far.
[[nodiscard]] ScopedRegistryChoice prefer_scoped_registry(std::string_view name, ScopedRegistryChoice best,
                                                          const quarn_store::Json& entry);
// The log line of a deep-link check whose project manifest cannot be read.
void warn_manifest_unreadable(const ChainedError& error, std::string_view package);
// The error of a manifest write that did not reach the file; none on success.
[[nodiscard]] std::optional<ChainedError> manifest_move_context(
    const std::expected<void, quarn_proc::OsError>& outcome, const std::filesystem::path& path);

}  // namespace quarn_projects::project_manifest
