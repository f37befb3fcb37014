#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_projects/errors.hpp"
#include "quarn_projects/record_updates.hpp"

// How a project is tied to source control, as its record says, and the
// disconnect that removes the binding from the folder and the record.
namespace quarn_projects {

struct Project;

struct VcsBinding {
  std::optional<std::string> vcsProvider;
  std::optional<std::string> organizationName;
  std::optional<std::string> repositoryName;
  std::optional<std::string> projectPathInsideRepository;
  std::optional<std::string> vcsConfigurationPath;
};

struct VcsCloudBinding {
  std::optional<std::string> vcsProvider;
  std::optional<std::string> organizationName;
  std::optional<std::string> repositoryName;
  std::optional<std::string> projectPathInsideRepository;
  std::optional<std::string> vcsConfigurationPath;
  std::optional<std::string> cloudProjectId;
  std::optional<std::string> organizationId;
  std::optional<std::string> corvaneOrgId;
};

// The present, non-empty members of a binding as key edits, in its order.
std::vector<KeyEdit> binding_fields(const VcsCloudBinding& binding);

std::expected<void, ChainedError> set_project_vcs_binding(std::string_view path, const std::optional<VcsBinding>& binding);
std::expected<void, ChainedError> set_project_vcs_and_cloud_binding(std::string_view path, const VcsCloudBinding& binding);
std::expected<void, ChainedError> set_project_perforce_binding(std::string_view path,
                                                               const std::optional<std::string>& depot,
                                                               const std::optional<std::string>& stream,
                                                               const std::optional<std::string>& depot_path);
std::expected<void, ChainedError> set_project_vvcs_binding(std::string_view path, std::string_view organization_name,
                                                           std::string_view repository_name,
                                                           std::string_view configuration_path);
bool has_vcs_provider(const Project& project);

// Provider, success, error message, error type.
using DisconnectReportHook = std::function<void(const std::string&, bool, const std::optional<std::string>&,
                                                const std::optional<std::string>&)>;
// Filled once by the application at start-up (see seam.hpp).

std::expected<void, ChainedError> disconnect_source_control(std::string_view path);

// The git configuration with every remote section taken out.
std::string without_remote_sections(std::string_view config);

// Removes the nearest VVCS workspace folder .morvel at or above the project.
std::expected<void, ChainedError> remove_morvel_configuration(std::string_view project_path);

}  // namespace quarn_projects
