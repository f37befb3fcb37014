#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_projects/errors.hpp"

// Linking a project to a cloud project of an organisation: the ids go into
// the project's settings asset, where the editor reads them, and into its
// registry record, where the program's pages read them.
namespace quarn_projects {

inline constexpr std::string_view kInvalidCloudProjectId = "cloud project id is not in valid uuid format";
inline constexpr std::string_view kLinkWouldGrowAsset =
    "linking would grow the settings asset past the size the Quarn can read back";
inline constexpr std::string_view kUnlinkWouldGrowAsset =
    "disconnecting would grow the settings asset past the size the Quarn can read back";

// The canonical text of a version 1 to 5 RFC 4122 UUID, either letter case.
bool is_valid_cloud_project_id(std::string_view text);

// Writes the four ids into the settings asset first and the record second;
// nothing is undone when the record write fails.
std::expected<void, ChainedError> link_cloud_project(std::string_view project_path, std::string_view organization_id,
                                                     std::string_view corvane_org_id, std::string_view cloud_project_id,
                                                     std::string_view project_name);

// Clears the ids from the asset and the record, and a VVCS binding with
// them. Every outcome reaches one of the unlink hooks.
std::expected<void, ChainedError> unlink_cloud_project(std::string_view project_path);

// The record's non-empty corvaneOrgId.
std::optional<std::string> project_corvane_org_id(std::string_view project_path);

// Told the project's old corvaneOrgId (empty when unknown) and its old
// cloudProjectId after an unlink.
using CloudUnlinkHook = std::function<void(const std::string&, const std::optional<std::string>&)>;
// Filled once by the application at start-up (see seam.hpp).

}  // namespace quarn_projects
