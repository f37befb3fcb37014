#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_auth/error.hpp"
#include "quarn_auth/records.hpp"
#include "quarn_store/json.hpp"

// Browser sign-in and the core service's user records.
namespace quarn_auth::channel {

struct CorvaneOrganization {
  std::string id;
  std::string org_identifier;
  std::string foreign_key;
  bool operator==(const CorvaneOrganization&) const = default;
};

std::expected<UserProfile, AuthError> fetch_user_profile(std::string_view access_token);
std::expected<std::string, AuthError> fetch_org_list(std::string_view access_token, std::string_view list_name);
std::expected<std::vector<quarn_store::Json>, AuthError> fetch_organizations(std::string_view access_token);
std::expected<std::vector<CorvaneOrganization>, AuthError> fetch_corvane_organizations(std::string_view access_token);
std::optional<std::string> organization_foreign_key(std::string_view text,
                                                    const std::vector<CorvaneOrganization>& organizations);

}  // namespace quarn_auth::channel
