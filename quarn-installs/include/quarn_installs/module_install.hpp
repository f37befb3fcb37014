#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_installs/editor_install.hpp"
#include "quarn_installs/install_failure.hpp"
#include "quarn_installs/module_placement.hpp"

// Adding one downloaded module to an installed editor.
namespace quarn_installs::install_exec {

struct ModuleInstallRequest {
  std::string version;
  std::string module_id;
  std::string module_name;
  std::filesystem::path installer_path;
  std::filesystem::path editor_folder;
  std::optional<std::string> architecture;
  std::optional<std::string> destination;
  std::optional<std::string> rename_from;
  std::optional<std::string> rename_to;
};

// From the text after the last "." of the file name, any ASCII case: pkg,
// zip, xz, po, dmg, exe.
std::optional<InstallerKind> installer_kind_of(const std::filesystem::path& path);

// A {VORNA_PATH} template resolved inside the editor folder.
std::expected<std::filesystem::path, InstallFailure::Kind> resolve_module_path(std::string_view text,
                                                                               const std::filesystem::path& editor_folder,
                                                                               bool allow_absolute);

std::expected<ModulePlacement, InstallFailure::Kind> plan_module_placement(const ModuleInstallRequest& request,
                                                                           InstallerKind kind);

bool module_is_placeable(std::string_view url, const std::optional<std::string>& destination,
                         const std::optional<std::string>& rename_from, const std::optional<std::string>& rename_to);

std::expected<void, InstallError> install_module(const ModuleInstallRequest& request,
                                                 const InstallPhaseReporter& reporter);

}  // namespace quarn_installs::install_exec
