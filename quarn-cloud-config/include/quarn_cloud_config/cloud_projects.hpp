#pragma once

#include <optional>
#include <string>

// The organisation the user chose for cloud projects.
namespace quarn_cloud_config::cloud_projects {

// `activeOrganizationId` of the user-settings document when it is a string;
// none when the document or the member is missing.
[[nodiscard]] std::optional<std::string> active_organization_id();

}  // namespace quarn_cloud_config::cloud_projects
