#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_installs/editor_folder.hpp"
#include "quarn_installs/install_failure.hpp"
#include "quarn_releases_core/model.hpp"

// The files that describe an installed editor to this program and its
// siblings: metadata.quarn.json, modules.json and, for a custom build,
// manifest.quarn.json.
namespace quarn_installs::install_exec {

struct EditorRegistration {
  std::filesystem::path editor_folder;
  std::string version;
  std::string architecture;
  std::vector<quarn_releases_core::model::Module> modules;
  std::optional<std::string> product_name;
  std::optional<std::string> revision_hash;
  std::optional<ManifestSource> manifest_source;
};

// Compact JSON texts.
struct RegistrationDocuments {
  std::string metadata;
  std::string modules;
  std::optional<std::string> manifest_source;
};

std::expected<RegistrationDocuments, InstallError> build_registration_documents(const EditorRegistration& registration);
std::expected<void, InstallError> write_registration_files(const EditorRegistration& registration);

// The command recorded for a module: its normalised catalog command, else the
// fixed Visual Studio installer arguments of three module ids.
std::optional<std::string> module_command_text(std::string_view module_id, const std::optional<std::string>& cmd);

}  // namespace quarn_installs::install_exec
