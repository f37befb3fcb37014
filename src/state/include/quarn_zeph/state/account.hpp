#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarn_zeph::state {

struct AvatarRequest {
  bool rerun_requested = false;
};

struct OrganizationRecord {
  std::string id;
  std::string name;
  std::string role;
};

struct NotLoaded {};
struct LoadFailed {
  std::string error;
};

// The signed-in account and its organizations.
struct Account {
  std::optional<AvatarRequest> avatar_request;
  std::variant<NotLoaded, std::vector<OrganizationRecord>, LoadFailed> user_organizations;
  std::uint64_t user_organizations_generation = 0;
  bool user_organizations_loading = false;
  std::optional<std::chrono::system_clock::time_point> user_organizations_loaded_at;
  std::variant<NotLoaded, std::vector<OrganizationRecord>, LoadFailed> organization_switcher;
  std::uint64_t organization_switcher_generation = 0;
};

}  // namespace quarn_zeph::state
