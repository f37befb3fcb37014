#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The editor's record of resolved packages, Packages/packages-lock.json.
namespace quarn_package_manifest {

// The locked version of a package, or none when the file is missing,
// unreadable, malformed or lacks a text `version` for it.
[[nodiscard]] std::optional<std::string> read_lock_versions(const std::filesystem::path& project,
                                                            std::string_view name);

// The plain version in a dependency text: a "file:" tarball named after the
// package ("file:../com.example.tools-1.2.3.tgz") gives "1.2.3"; anything
// else comes back unchanged.
[[nodiscard]] std::string version_from_spec(std::string_view spec, std::string_view name);

}  // namespace quarn_package_manifest
