#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_installs/artifacts.hpp"
#include "quarn_installs/module_tree.hpp"
#include "quarn_installs/plan.hpp"
#include "quarn_installs/queue.hpp"
#include "quarn_installs/saved_install.hpp"

// What the downloads driver and the download engine ask the install code
// before and after an install: what to keep of a finished download, how kept
// downloads become a plan again, whether a kept file is still the download,
// and which hidden modules and inherited values come with a module choice.
// Pure computations over values, except the verification, which reads the
// file; none of them changes the queue, the install state or any file.
namespace quarn_installs {

// A kept module download: the landed file of a queue entry with its record.
struct SavedModuleFile {
  std::string module_id;
  std::filesystem::path file;
  SavedInstall saved;
};

// A kept module download as the install retries carry it.
struct SavedModuleDownload {
  std::string module_id;
  SavedInstall saved;
};

// Absent when the plan has no editor artifact or names no editor build.
std::optional<SavedInstall> saved_install_for_editor(const downloads::DownloadPlan& plan);
// Absent when the plan has no artifact of that module; a plan without an
// editor build gives an empty architecture.
std::optional<SavedInstall> saved_install_for_module(const downloads::DownloadPlan& plan, std::string_view module_id);

// One artifact without a URL, the kept module tree and the editor build;
// absent when the kept tree is not a list of modules.
std::optional<downloads::DownloadPlan> plan_from_saved_install(const SavedInstall& saved);
// One artifact per entry, all read against the first entry's tree; absent
// when the list is empty, that tree does not read or lacks an entry's module.
std::optional<downloads::DownloadPlan> plan_from_saved_modules(const std::vector<SavedModuleDownload>& entries);

// Absent unless the entry names a module, has a landed file and a kept record.
std::optional<SavedModuleFile> saved_module_file(const DownloadItem& item);

// True only when `file`, links followed, is a regular file inside the
// download folder whose digest matches the kept integrity value. Never fails:
// every fault answers false.
bool verify_downloaded_file(const SavedInstall& saved, const std::filesystem::path& file);

// The hidden sub-modules of the selected modules that are neither selected
// nor already present, with a URL, in tree order; each artifact gets
// `target` as its folder.
std::vector<DownloadArtifact> companion_module_artifacts(const std::vector<Module>& modules,
                                                         const std::vector<std::string>& selected,
                                                         const ModuleIdSet& present,
                                                         const std::optional<std::filesystem::path>& target);

// For each artifact, the text of its module or of the nearest ancestor in
// the flattened tree named in `values` (the first pair of an id counts),
// never climbing past a module of `requested`; absent for the editor
// artifact and when no ancestor has one. The climb takes at most as many
// steps as the tree has entries, so a parent chain that loops ends.
std::vector<std::optional<std::string>> inherited_module_values(
    const std::vector<FlatModule>& flat, const std::vector<std::string>& requested,
    const std::vector<std::pair<std::string, std::string>>& values, const std::vector<DownloadArtifact>& artifacts);

// What a modules request for an installed editor keeps of its plan: every
// artifact but those of installed modules the request did not name, in
// order, and (unless `suppress_positions`) the places in the kept list of
// the installed modules it names again. With no installed ids nothing is
// dropped or reported.
struct KeptModuleArtifacts {
  std::vector<DownloadArtifact> kept;
  std::vector<std::size_t> positions;
};
KeptModuleArtifacts drop_installed_module_artifacts(std::vector<DownloadArtifact> artifacts,
                                                    const std::vector<std::string>& requested,
                                                    const ModuleIdSet& installed, bool suppress_positions);

// True for the artifact of an installed module that the request does not name.
bool is_installed_unrequested(const DownloadArtifact& artifact, const ModuleIdSet& installed,
                              const std::vector<std::string>& requested);

}  // namespace quarn_installs
