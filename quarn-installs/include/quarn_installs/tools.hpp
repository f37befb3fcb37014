#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarn_releases_core/model.hpp"

// Modules that stand for tools living outside the editor folder. The one
// this program recognises is Visual Studio Code ("visualstudiocode"): when
// an executable of it is on the machine, the module counts as present.
namespace quarn_installs {

// The tool module ids found on the machine.
struct ToolEnvironment {
  std::set<std::string> tool_ids;
  friend bool operator==(const ToolEnvironment&, const ToolEnvironment&) = default;
};

// The first of the fixed places (and HOME's .local/bin) where anything
// exists, else the first regular file named code in a PATH folder.
std::optional<std::filesystem::path> find_vscode();
// The PATH search alone; none when PATH is unset or not UTF-8. An empty
// PATH element stands for the current folder.
std::optional<std::filesystem::path> find_vscode_on_path();

// Blocking (status queries and environment reads); never fails.
ToolEnvironment detect_tools();

// The module ids that count as present for the module choice: the tools
// found; the release's tree does not change them.
std::set<std::string> present_module_ids(const ToolEnvironment& environment,
                                         const std::vector<quarn_releases_core::model::Module>& tree);

// The machine policy's quarnDisableVisualStudioDownload; false when the
// configuration directory is unknown.
bool visual_studio_download_disabled();

}  // namespace quarn_installs
