#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "quarn_installs/editor_install.hpp"
#include "quarn_installs/install_failure.hpp"

// Landing a downloaded module's payload in an installed editor's folder.
namespace quarn_installs::install_exec {

// Paths resolved against the editor folder.
struct ModulePlacement {
  std::optional<std::filesystem::path> destination;
  std::optional<std::filesystem::path> rename_from;
  std::optional<std::filesystem::path> rename_to;
};

struct ModulePayload {
  InstallerKind kind = InstallerKind::Zip;
  ModulePlacement placement;
  std::string module_id;
  std::string module_name;
  std::filesystem::path installer_path;
  std::filesystem::path editor_folder;
};

// The name a language file lands under: the downloaded name without the copy
// number the download folder gave it ("fr (1).po" lands as "fr.po").
std::string language_file_name(const std::filesystem::path& downloaded);

// Unpacks or copies the payload, applies the rename, checks that something
// landed and records the module as selected in the editor's module list.
std::expected<void, InstallError> place_module_payload(const ModulePayload& payload);

// place_module_payload, with removal of what this attempt created (the
// destination folder, the language file) when it fails.
std::expected<void, InstallError> deploy_module(const ModulePayload& payload);

}  // namespace quarn_installs::install_exec
