#include "quarn_auth/channel.hpp"
#include "quarn_auth/request.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_oauth_channel/codec.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_auth::channel {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers bearer(std::string_view token) {
  return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(token)}};
}

}  // namespace

std::expected<UserProfile, AuthError> fetch_user_profile(std::string_view access_token) {
  auto core = quarn_cloud_config::core_url();
  if (!core) return std::unexpected(auth_error(AuthErrorKind::ConfigDir, core.error().detail));
  auto response = send_auth_request("GET", *core + "/api/users/me", bearer(access_token), std::nullopt);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299)
    return std::unexpected(auth_error(AuthErrorKind::Service,
                                      "failed to fetch the user profile (HTTP " + std::to_string(response->status) + ")"));
  // The profile reader takes text; a body that is not UTF-8 fails in the JSON layer.
  auto record = quarn_oauth_channel::codec::read_user_record(response->body);
  if (!record) return std::unexpected(auth_error(AuthErrorKind::Service, "the user profile response was invalid"));
  return UserProfile{record->foreign_key, record->name, record->email, record->primary_org, record->created_at};
}

std::expected<std::string, AuthError> fetch_org_list(std::string_view access_token, std::string_view list_name) {
  auto core = quarn_cloud_config::core_url();
  if (!core) return std::unexpected(auth_error(AuthErrorKind::ConfigDir, core.error().detail));
  auto response = send_auth_request("GET", *core + "/api/users/me?include=orgs", bearer(access_token), std::nullopt);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299)
    return std::unexpected(auth_error(AuthErrorKind::Service, "failed to fetch the " + std::string(list_name) +
                                                                  " list (HTTP " + std::to_string(response->status) + ")"));
  return std::move(response->body);
}

namespace {

std::expected<quarn_store::Json, AuthError> orgs_array(std::string_view access_token, std::string_view list_name) {
  auto body = fetch_org_list(access_token, list_name);
  if (!body) return std::unexpected(body.error());
  auto value = quarn_store::parse_json(*body);
  if (!value)
    return std::unexpected(
        auth_error(AuthErrorKind::Service, "the " + std::string(list_name) + " response was not valid JSON"));
  auto orgs = value->is_object() ? value->find("orgs") : value->end();
  if (!value->is_object() || orgs == value->end() || !orgs->is_array())
    return std::unexpected(
        auth_error(AuthErrorKind::Service, "the " + std::string(list_name) + " response had no `orgs` array"));
  return *orgs;
}

}  // namespace

std::expected<std::vector<quarn_store::Json>, AuthError> fetch_organizations(std::string_view access_token) {
  auto orgs = orgs_array(access_token, "organizations");
  if (!orgs) return std::unexpected(orgs.error());
  return std::vector<quarn_store::Json>(orgs->begin(), orgs->end());
}

std::expected<std::vector<CorvaneOrganization>, AuthError> fetch_corvane_organizations(std::string_view access_token) {
  auto orgs = orgs_array(access_token, "corvane-organizations");
  if (!orgs) return std::unexpected(orgs.error());
  std::vector<CorvaneOrganization> result;
  for (const auto& element : *orgs) {
    auto text = [&](const char* name) -> std::string {
      if (!element.is_object()) return {};
      auto it = element.find(name);
      return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    result.push_back({text("id"), text("org_identifier"), text("foreign_key")});
  }
  return result;
}

std::optional<std::string> organization_foreign_key(std::string_view text,
                                                    const std::vector<CorvaneOrganization>& organizations) {
  for (const auto& org : organizations) {
    if (org.id == text || org.org_identifier == text || org.foreign_key == text) {
      if (org.foreign_key.empty()) return std::nullopt;
      return org.foreign_key;
    }
  }
  return std::nullopt;
}

}  // namespace quarn_auth::channel
