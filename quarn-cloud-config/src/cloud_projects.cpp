#include "quarn_cloud_config/cloud_projects.hpp"

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/user_settings.hpp"

namespace quarn_cloud_config::cloud_projects {

std::optional<std::string> active_organization_id() {
  const auto directory = quarn_store::app_config_dir();
  if (!directory) return std::nullopt;
  const auto document = quarn_store::read_document_value(*directory, quarn_store::kUserSettingsKey);
  if (!document) return std::nullopt;
  const quarn_store::Json* id = quarn_store::find_member(*document, "activeOrganizationId");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace quarn_cloud_config::cloud_projects
