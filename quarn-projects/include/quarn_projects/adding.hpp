#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_projects/errors.hpp"
#include "quarn_projects/record.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_projects/vcs_binding.hpp"
#include "quarn_store/json.hpp"

// Turning a folder on disk into a registered project.
namespace quarn_projects {

// Answers the processor architecture of an editor version.
class ArchitectureResolver {
 public:
  virtual ~ArchitectureResolver() = default;
  virtual std::string architecture_for(std::string_view version, const std::optional<std::string>& revision,
                                       const std::optional<std::string>& hint) = 0;
};

// Used whenever the application has installed no resolver: the hint when
// it is known, else "unknown".
std::string fallback_architecture(const std::optional<std::string>& hint);

using ArchitectureResolverFactory = std::function<std::unique_ptr<ArchitectureResolver>()>;
// Filled once by the application at start-up (see seam.hpp).
// A resolver from the hook, or the fallback one.
std::unique_ptr<ArchitectureResolver> make_architecture_resolver();

// A new record read from the folder; the lenient reader accepts a folder
// with Assets and no version file.
std::expected<quarn_store::Json, ChainedError> read_project_folder_lenient(std::string_view path,
                                                                           const VcsCloudBinding& binding);
std::expected<quarn_store::Json, ChainedError> read_project_folder(std::string_view path,
                                                                   const VcsCloudBinding& binding,
                                                                   ArchitectureResolver& resolver);

std::expected<void, ChainedError> insert_project(std::string_view path, const quarn_store::Json& record);
std::expected<void, ChainedError> insert_project_row(Connection& connection, std::string_view path,
                                                     const quarn_store::Json& record);
std::expected<void, ChainedError> add_project(std::string_view path, const VcsCloudBinding& binding);
std::expected<void, ChainedError> add_project_at(std::string_view path);
std::expected<void, ChainedError> register_created_project(std::string_view path, std::string_view version,
                                                           const std::optional<std::string>& architecture,
                                                           const VcsCloudBinding& binding);
void apply_handed_cloud_ids(std::string_view path, const VcsCloudBinding& binding);
std::expected<Project, ChainedError> preview_project_folder(std::string_view path);
std::vector<std::string> project_folders_at(std::string_view location);
bool has_known_editor_version(std::string_view path);

}  // namespace quarn_projects
