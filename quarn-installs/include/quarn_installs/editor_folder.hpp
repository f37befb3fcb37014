#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_proc/os_error.hpp"
#include "quarn_releases_core/model.hpp"
#include "quarn_store/json.hpp"

// The folder an editor lives in: its choice, its module list (modules.json)
// and the record of a build installed from a custom release manifest.
namespace quarn_installs::install_exec {

// Where the release manifest of a custom build came from.
struct ManifestSource {
  std::string url;
  std::string version;
  std::string revision;
  bool operator==(const ManifestSource&) const = default;
};

// manifest.quarn.json.
struct CustomBuildRecord {
  std::string version;
  ManifestSource manifest;
  bool operator==(const CustomBuildRecord&) const = default;
};

// True when the text can name one folder: not only spaces and full stops,
// no "/", ":" or "\", no control characters.
bool is_safe_folder_name(std::string_view name);

// True when the folder holds an editor (Editor/Vorna present and not an
// empty regular file) or cannot be examined.
bool install_folder_taken(const std::filesystem::path& candidate);

// root/name, else root/name-qualifier, whichever the taken test leaves free.
std::optional<std::filesystem::path> choose_install_folder(const std::filesystem::path& root, std::string_view name,
                                                           std::string_view qualifier,
                                                           const std::function<bool(const std::filesystem::path&)>& taken);

// Appends the module's modules.json entry and those of its sub-modules,
// depth first.
void module_list_entries(quarn_store::Json& list, const quarn_releases_core::model::Module& module,
                         std::string_view parent);

quarn_store::Json manifest_source_json(const ManifestSource& source);

std::expected<void, quarn_proc::OsError> write_custom_build_record(const std::filesystem::path& editor_folder,
                                                                   std::string_view version,
                                                                   const ManifestSource& source);
std::optional<CustomBuildRecord> read_custom_build_record(const std::filesystem::path& editor_folder);

}  // namespace quarn_installs::install_exec
