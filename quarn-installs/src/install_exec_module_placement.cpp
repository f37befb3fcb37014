#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "log_targets.hpp"
#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_download_plan/naming.hpp"
#include "quarn_install_state/extraction.hpp"
#include "quarn_install_state/module_rename.hpp"
#include "quarn_installs/module_placement.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_proc/os_error.hpp"
#include "quarn_store/error.hpp"

namespace quarn_installs::install_exec {
namespace {

namespace extraction = quarn_install_state::extraction;
using Kind = InstallFailure::Kind;

constexpr foundation::log::Target kLogTarget = log_targets::kInstallExec;

bool denied(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

std::string_view without_copy_number(std::string_view text) {
  if (auto split = quarn_download_plan::naming::split_copy_number(text)) return split->first;
  return text;
}

std::expected<void, InstallError> copy_language_file(const ModulePayload& payload,
                                                     const std::filesystem::path& destination) {
  std::error_code error;
  std::filesystem::create_directories(destination, error);
  if (error) {
    return std::unexpected(
        InstallError(denied(error) ? Kind::NeedsElevation : Kind::InstallLocationUnavailable, error.message()));
  }
  const std::filesystem::path target = destination / language_file_name(payload.installer_path);
  std::filesystem::copy_file(payload.installer_path, target, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    return std::unexpected(InstallError(denied(error) ? Kind::NeedsElevation : Kind::InstallFailed, error.message()));
  }
  return {};
}

// Whether the payload left anything at its final path.
bool something_landed(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno != ENOENT;
  if (S_ISDIR(info.st_mode)) {
    std::error_code error;
    std::filesystem::directory_iterator listing(path, error);
    return error || listing != std::filesystem::directory_iterator();
  }
  return info.st_size > 0;
}

bool inside_strictly(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto a = path.lexically_normal();
  const auto b = root.lexically_normal();
  auto [root_end, path_at] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  if (root_end != b.end() && !(std::next(root_end) == b.end() && root_end->empty())) return false;
  return path_at != a.end() && !(std::next(path_at) == a.end() && path_at->empty());
}

// A path that ends in a file name, not in "." or "..".
bool has_normal_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

std::string language_file_name(const std::filesystem::path& downloaded) {
  const std::string whole = foundation::lossy_utf8_per_byte(downloaded.filename().string());
  const std::string_view name = without_copy_number(whole);
  const auto [stem, extension] = quarn_download_plan::naming::split_extension(name);
  return std::string(without_copy_number(stem)) + std::string(extension);
}

std::expected<void, InstallError> place_module_payload(const ModulePayload& payload) {
  const auto& placement = payload.placement;
  if (!placement.destination) return std::unexpected(InstallError(Kind::InstallLocationUnavailable));
  const std::filesystem::path& destination = *placement.destination;
  switch (payload.kind) {
    case InstallerKind::Pkg:
    case InstallerKind::Zip:
    case InstallerKind::TarXz: {
      const auto kind = payload.kind == InstallerKind::Pkg   ? extraction::ArchiveKind::Pkg
                        : payload.kind == InstallerKind::Zip ? extraction::ArchiveKind::Zip
                                                             : extraction::ArchiveKind::TarXz;
      auto extracted = extraction::extract_module_archive(payload.installer_path, destination,
                                                          payload.editor_folder.string(), kind, payload.editor_folder);
      if (!extracted) {
        return std::unexpected(InstallError(
            extraction_failure_kind(extracted.error(), payload.installer_path, destination), extracted.error().text()));
      }
      break;
    }
    case InstallerKind::Po:
      if (auto copied = copy_language_file(payload, destination); !copied) return copied;
      break;
    case InstallerKind::Dmg:
    case InstallerKind::Exe:
      return std::unexpected(InstallError(Kind::UnsupportedInstaller));
  }
  if (placement.rename_from && placement.rename_to) {
    if (const std::error_code error = quarn_install_state::module_rename::rename_module_folder(
            *placement.rename_from, *placement.rename_to, payload.editor_folder)) {
      return std::unexpected(
          InstallError("Module " + payload.module_name + " after installation step failed: " +
                       quarn_proc::os_error_text(error.value())));
    }
  }
  const std::filesystem::path final_path = placement.rename_to ? *placement.rename_to : destination;
  if (!something_landed(final_path)) {
    foundation::log::warn(kLogTarget, "install_module: " + payload.module_id + " produced no files at " +
                                          final_path.string() + " \u2014 rejecting");
    return std::unexpected(InstallError(Kind::InstallFailed, "no files at " + final_path.string()));
  }
  if (auto recorded = install_seam::update_modules_file(payload.editor_folder, payload.module_id, true); !recorded) {
    return std::unexpected(InstallError(recorded.error()));
  }
  return {};
}

std::expected<void, InstallError> deploy_module(const ModulePayload& payload) {
  std::optional<std::filesystem::path> made_folder;
  std::optional<std::filesystem::path> new_language_file;
  std::optional<std::filesystem::path> new_rename_target;
  const auto& destination = payload.placement.destination;
  if (payload.kind == InstallerKind::Pkg || payload.kind == InstallerKind::Zip || payload.kind == InstallerKind::TarXz) {
    if (destination && inside_strictly(*destination, payload.editor_folder) &&
        extraction::create_destination_dir(*destination, payload.editor_folder) == extraction::TargetFolder::Created) {
      made_folder = *destination;
    }
  } else if (payload.kind == InstallerKind::Po && destination && has_normal_name(payload.installer_path)) {
    const std::filesystem::path file = *destination / language_file_name(payload.installer_path);
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) new_language_file = file;
  }
  // The renamed payload can land outside the destination; what it made there
  // goes too when the module does not get recorded.
  if (const auto& target = payload.placement.rename_to; target && inside_strictly(*target, payload.editor_folder)) {
    struct stat info {};
    if (::lstat(target->c_str(), &info) != 0 && errno == ENOENT) new_rename_target = *target;
  }
  auto placed = place_module_payload(payload);
  if (placed) return placed;
  if (made_folder) remove_failed_install_folder(*made_folder);
  if (new_rename_target) remove_failed_install_folder(*new_rename_target);
  if (new_language_file && ::unlink(new_language_file->c_str()) != 0 && errno != ENOENT) {
    install_seam::log("warn", "could not remove a failed install's language file: " +
                                  std::string(quarn_store::error_kind_name(std::error_code(errno, std::generic_category()))));
  }
  return placed;
}

}  // namespace quarn_installs::install_exec
