#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_install_state/extraction.hpp"
#include "quarn_installs/install_failure.hpp"

// Turning a downloaded editor archive into an installed editor folder.
namespace quarn_installs::install_exec {

enum class InstallerKind : std::uint8_t { Pkg, Zip, TarXz, Po, Dmg, Exe };

// From the text after the last "." of the file name, any ASCII case:
// pkg, zip, xz and exe; nothing for any other name.
std::optional<InstallerKind> editor_installer_kind(const std::filesystem::path& installer);

// The phase reports of an install: 0 started, 1 the slot is held and files
// are being placed. A report never blocks.
class InstallPhaseReporter {
 public:
  explicit InstallPhaseReporter(std::function<void(std::uint8_t)> sink = {}) : sink_(std::move(sink)) {}
  void report(std::uint8_t phase) const {
    if (sink_) sink_(phase);
  }

 private:
  std::function<void(std::uint8_t)> sink_;
};

struct EditorInstallRequest {
  std::string version;
  std::string architecture;
  std::filesystem::path installer_path;
  std::vector<std::string> module_ids;
};

struct EditorInstallOutcome {
  std::string version;
  std::filesystem::path folder;
  std::filesystem::path executable;
};

// The failure kind of an unpacking failure.
InstallFailure::Kind extraction_failure_kind(const quarn_install_state::extraction::ExtractionError& error,
                                             const std::filesystem::path& archive,
                                             const std::filesystem::path& folder);

// Removes a failed install's folder (a link itself, never what it points to);
// a failure other than "not found" becomes a warning.
void remove_failed_install_folder(const std::filesystem::path& folder);

// Unpacks the archive into the install folder and checks that the editor is
// there; on failure removes the folder when this attempt created it.
std::expected<void, InstallError> deploy_editor(const std::filesystem::path& folder,
                                                const std::filesystem::path& executable, InstallerKind kind,
                                                const std::filesystem::path& archive);

std::expected<EditorInstallOutcome, InstallError> install_editor(const EditorInstallRequest& request,
                                                                 const InstallPhaseReporter& reporter);

}  // namespace quarn_installs::install_exec
