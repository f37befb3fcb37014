#pragma once

#include <cstdint>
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
  [[nodiscard]] std::optional<std::string> get_str(std::string_view key) const;
};

// Replaces the current configuration (start-up, and a change of environment).
void set_cloud_config(CloudConfig config);
// A copy of the current configuration.
[[nodiscard]] CloudConfig current_cloud_config();

enum class UrlErrorKind : std::uint8_t {
  Missing,  // the configuration has no such address
  Blank,    // only white space and slashes
};

// Why a service address is not known. The detail names the configuration
// key, never a value: "cloud config has no core URL".
struct UrlError {
  UrlErrorKind kind = UrlErrorKind::Missing;
  std::string detail;
  friend bool operator==(const UrlError&, const UrlError&) = default;
};

[[nodiscard]] std::string cloud_environment();
[[nodiscard]] std::expected<std::string, UrlError> identity_url();
[[nodiscard]] std::expected<std::string, UrlError> core_url();
[[nodiscard]] std::expected<std::string, UrlError> app_linking_url();
// Trimmed of white space and of every trailing slash.
[[nodiscard]] std::expected<std::string, UrlError> services_gateway_url();

}  // namespace quarn_cloud_config
