#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The service addresses of the current cloud environment. Start-up installs
// the environment once; until then the environment is "production" with no
// service addresses, and every address lookup fails.
namespace quarn_cloud_config {

struct CloudConfig {
  std::string environment = "production";  // "production", "staging" or "dev"
  std::optional<std::string> identity;
  std::optional<std::string> core;
  std::optional<std::string> app_linking;
  std::optional<std::string> services_gateway;
  std::optional<std::string> tessivo;  // the release catalog's endpoint

  // The text value of a configuration key ("identity", "core", "appLinking",
  // "servicesGateway", "tessivo"), or nothing when it is unset.
  std::optional<std::string> get_str(std::string_view key) const;
};

// Replaces the current configuration (start-up, and a change of environment).
void set_cloud_config(CloudConfig config);
// A copy of the current configuration.
CloudConfig current_cloud_config();

std::string cloud_environment();
std::expected<std::string, std::string> identity_url();
std::expected<std::string, std::string> core_url();
std::expected<std::string, std::string> app_linking_url();
// Trimmed of white space and of every trailing slash.
std::expected<std::string, std::string> services_gateway_url();

}  // namespace quarn_cloud_config
