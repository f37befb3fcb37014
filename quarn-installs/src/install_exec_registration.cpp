#include <cerrno>

#include "foundation/unicode_space.hpp"
#include "quarn_install_state/registration_files.hpp"
#include "quarn_installs/registration.hpp"
#include "quarn_releases/module_command.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_installs::install_exec {
namespace {

constexpr std::string_view kWorkloadArguments =
    "--add \"Microsoft.VisualStudio.Workload.ManagedGame\" --add \"Microsoft.VisualStudio.Workload.NativeDesktop\" "
    "--add \"Microsoft.VisualStudio.Component.VC.Tools.x86.x64\" --add "
    "\"Microsoft.VisualStudio.Component.Windows10SDK.16299\" --passive --norestart --wait";

constexpr std::string_view kCommunityArguments =
    "--productId \"Microsoft.VisualStudio.Product.Community\" --add \"Microsoft.VisualStudio.Workload.ManagedGame\" "
    "--add \"Microsoft.VisualStudio.Workload.NativeDesktop\" --add "
    "\"Microsoft.VisualStudio.Component.VC.Tools.x86.x64\" --add "
    "\"Microsoft.VisualStudio.Component.Windows10SDK.16299\" --campaign \"Vorna3d_Vorna\" --passive --norestart "
    "--wait";

bool has_visible_character(std::string_view text) {
  return !foundation::trim_unicode_space(text).empty();
}

InstallError file_failure(const std::filesystem::path& folder, const quarn_proc::OsError& error) {
  const std::string message = "could not write registration files in " + folder.string();
  if (error.code == EACCES || error.code == EPERM) {
    return InstallError(InstallFailure::Kind::InsufficientPermissions, message + ": " + error.message);
  }
  return InstallError(message + ": " + error.message);
}

}  // namespace

std::optional<std::string> module_command_text(std::string_view module_id, const std::optional<std::string>& cmd) {
  if (auto command = quarn_releases::normalize_module_command(cmd)) return command;
  if (module_id == "visualstudioprofessionalvornaworkload" || module_id == "visualstudioenterprisevornaworkload") {
    return std::string(kWorkloadArguments);
  }
  if (module_id == "visualstudio") return std::string(kCommunityArguments);
  return std::nullopt;
}

std::expected<RegistrationDocuments, InstallError> build_registration_documents(const EditorRegistration& registration) {
  quarn_store::Json metadata = quarn_store::Json::object();
  metadata["productName"] = registration.product_name && has_visible_character(*registration.product_name)
                                ? *registration.product_name
                                : registration.version;
  metadata["architecture"] = registration.architecture;
  metadata["revisionHash"] =
      registration.revision_hash ? quarn_store::Json(*registration.revision_hash) : quarn_store::Json(nullptr);
  metadata["releaseStream"] = "";
  metadata["isLTS"] = nullptr;

  quarn_store::Json modules = quarn_store::Json::array();
  for (const auto& module : registration.modules) module_list_entries(modules, module, "");

  RegistrationDocuments documents{quarn_store::to_json_text(metadata), quarn_store::to_json_text(modules), std::nullopt};
  if (registration.manifest_source) {
    documents.manifest_source = quarn_store::to_json_text(manifest_source_json(*registration.manifest_source));
  }
  return documents;
}

std::expected<void, InstallError> write_registration_files(const EditorRegistration& registration) {
  auto documents = build_registration_documents(registration);
  if (!documents) return std::unexpected(documents.error());
  if (registration.manifest_source) {
    if (auto written =
            write_custom_build_record(registration.editor_folder, registration.version, *registration.manifest_source);
        !written) {
      return std::unexpected(file_failure(registration.editor_folder, written.error()));
    }
  }
  if (auto written = quarn_install_state::write_registration_files(registration.editor_folder,
                                                                          documents->metadata, documents->modules);
      !written) {
    return std::unexpected(file_failure(registration.editor_folder, written.error()));
  }
  return {};
}

}  // namespace quarn_installs::install_exec
