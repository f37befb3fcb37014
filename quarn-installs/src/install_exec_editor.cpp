#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "log_targets.hpp"
#include "foundation/ascii.hpp"
#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_installs/desktop_entry.hpp"
#include "quarn_installs/editor_desktop_entry.hpp"
#include "quarn_installs/editor_folder.hpp"
#include "quarn_installs/editor_install.hpp"
#include "quarn_installs/install_slot.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "text.hpp"

namespace quarn_installs::install_exec {
namespace {

namespace extraction = quarn_install_state::extraction;
using Kind = InstallFailure::Kind;

constexpr foundation::log::Target kLogTarget = log_targets::kInstallExec;

// Folders that an install of this process is filling right now. The
// cross-process slot is shared by this process's installs, so it alone does
// not keep two of them (the same version asked twice) out of one folder.
struct FoldersInUse {
  std::mutex mutex;
  std::set<std::filesystem::path> folders;
};

FoldersInUse& folders_in_use() {
  static FoldersInUse& in_use = *new FoldersInUse;
  return in_use;
}

class FolderClaim {
 public:
  explicit FolderClaim(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~FolderClaim() {
    std::lock_guard lock(folders_in_use().mutex);
    folders_in_use().folders.erase(folder_);
  }
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;

 private:
  std::filesystem::path folder_;
};

std::filesystem::path install_root() {
  std::optional<std::filesystem::path> user_root;
  if (auto config = quarn_store::app_config_dir()) {
    if (auto value = quarn_store::read_document_value(*config, "secondaryInstallPath");
        value && value->is_string() && !value->get<std::string>().empty()) {
      user_root = std::filesystem::path(value->get<std::string>());
    }
  }
  // Asked every time, so an empty slot is found at the first install.
  std::filesystem::path default_root = install_seam::default_install_root();
  return user_root ? *user_root : default_root;
}

std::string module_ids_json(const std::vector<std::string>& ids) {
  quarn_store::Json list = quarn_store::Json::array();
  for (const auto& id : ids) list.push_back(id);
  return quarn_store::to_json_text(list);
}

bool present(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<InstallerKind> editor_installer_kind(const std::filesystem::path& installer) {
  const std::string name = installer.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  const std::string ending = name.substr(dot + 1);
  if (foundation::invalid_utf8_offset(ending) != std::string::npos) return std::nullopt;
  const std::string lower = foundation::ascii_lowercase(ending);
  if (lower == "pkg") return InstallerKind::Pkg;
  if (lower == "zip") return InstallerKind::Zip;
  if (lower == "xz") return InstallerKind::TarXz;
  if (lower == "exe") return InstallerKind::Exe;
  return std::nullopt;
}

InstallFailure::Kind extraction_failure_kind(const extraction::ExtractionError& error,
                                             const std::filesystem::path& archive,
                                             const std::filesystem::path& folder) {
  switch (error.kind) {
    case extraction::ExtractionError::Kind::TimedOut:
      return Kind::TimedOut;
    case extraction::ExtractionError::Kind::Failed:
      return error.message.find("Payload member") != std::string::npos ||
                     error.message.find(".app bundle") != std::string::npos
                 ? Kind::CouldNotExtract
                 : Kind::InstallFailed;
    case extraction::ExtractionError::Kind::Io:
      if ((error.io == std::errc::no_such_file_or_directory || error.io == std::errc::not_a_directory) &&
          present(archive) && !is_folder(folder)) {
        return Kind::InstallLocationUnavailable;
      }
      return Kind::InstallFailed;
    default:
      return Kind::InstallFailed;
  }
}

void remove_failed_install_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    install_seam::log("warn",
                      "could not remove a failed install's folder: " + std::string(quarn_store::error_kind_name(error)));
  }
}

std::expected<void, InstallError> deploy_editor(const std::filesystem::path& folder,
                                                const std::filesystem::path& executable, InstallerKind kind,
                                                const std::filesystem::path& archive) {
  // A folder that cannot be made is left to the unpacking to report.
  const auto made = extraction::create_destination_dir(folder);
  auto fail = [&](InstallError error) -> std::expected<void, InstallError> {
    if (made == extraction::TargetFolder::Created) remove_failed_install_folder(folder);
    return std::unexpected(std::move(error));
  };
  if (kind != InstallerKind::Zip && kind != InstallerKind::TarXz) return fail(InstallError(Kind::UnsupportedInstaller));
  const auto archive_kind = kind == InstallerKind::Zip ? extraction::ArchiveKind::Zip : extraction::ArchiveKind::TarXz;
  auto extracted = extraction::extract_editor_archive(archive, folder, archive_kind, folder.parent_path());
  // An archive that failed to unpack fails the install even when the editor
  // program came out of it: the rest of the editor may be missing.
  if (!extracted) {
    return fail(InstallError(extraction_failure_kind(extracted.error(), archive, folder), extracted.error().text()));
  }
  if (!present(executable)) {
    return fail(InstallError(Kind::InstallFailed, "the archive holds no " + executable.string()));
  }
  return {};
}

std::expected<EditorInstallOutcome, InstallError> install_editor(const EditorInstallRequest& request,
                                                                 const InstallPhaseReporter& reporter) {
  // Asked before anything starts: a held install leaves no trace.
  if (install_seam::agent_preview_hold("install-vorna-editor")) {
    return std::unexpected(InstallError(WithheldByAgentPreview{}));
  }
  reporter.report(0);
  EditorInstallOutcome outcome{request.version, {}, {}};
  struct stat info {};
  if (::stat(request.installer_path.c_str(), &info) != 0) {
    return std::unexpected(InstallError(Kind::InstallerMissing, request.installer_path.string()));
  }
  const auto kind = editor_installer_kind(request.installer_path);
  if (!kind) return std::unexpected(InstallError(Kind::UnsupportedInstaller, request.installer_path.string()));

  const std::filesystem::path root = install_root();
  std::optional<FolderClaim> claim;
  {
    std::lock_guard lock(folders_in_use().mutex);
    auto& in_use = folders_in_use().folders;
    auto folder = choose_install_folder(root, request.version, request.architecture, [&](const auto& candidate) {
      return in_use.contains(candidate) || install_folder_taken(candidate);
    });
    if (!folder) {
      return std::unexpected(InstallError(Kind::InstallFailed, "no free install folder for " + request.version));
    }
    in_use.insert(*folder);
    outcome.folder = *folder;
  }
  claim.emplace(outcome.folder);
  outcome.executable = outcome.folder / "Editor" / "Vorna";

  auto slot = acquire_install_slot(InstallSlotKey::of(request.version, request.architecture),
                                   module_ids_json(request.module_ids));
  if (!slot) return std::unexpected(slot_refusal_error(slot.error()));
  // Released on every way out, also an exception.
  struct SlotRelease {
    ~SlotRelease() { release_install_slot(); }
  } release;

  foundation::log::info(kLogTarget,
                        "install_editor: deploying " + request.version + " to " + outcome.folder.string());
  reporter.report(1);
  if (auto deployed = deploy_editor(outcome.folder, outcome.executable, *kind, request.installer_path); !deployed) {
    return std::unexpected(deployed.error());
  }
  write_desktop_entry(outcome.folder);
  ensure_editor_desktop_entry(outcome.executable.string(), request.version);
  return outcome;
}

}  // namespace quarn_installs::install_exec
