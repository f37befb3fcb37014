#include "quarn_cloud_config/urls.hpp"

#include <mutex>

namespace quarn_cloud_config {

namespace {

std::mutex& config_mutex() {
  static std::mutex mutex;
  return mutex;
}

CloudConfig& current() {
  static CloudConfig config;
  return config;
}

std::expected<std::string, std::string> service(std::optional<std::string> CloudConfig::*member, const char* name) {
  std::lock_guard lock(config_mutex());
  const auto& value = current().*member;
  if (!value || value->empty()) return std::unexpected(std::string("cloud config has no ") + name + " URL");
  return *value;
}

}  // namespace

void set_cloud_config(CloudConfig config) {
  std::lock_guard lock(config_mutex());
  current() = std::move(config);
}

CloudConfig current_cloud_config() {
  std::lock_guard lock(config_mutex());
  return current();
}

std::optional<std::string> CloudConfig::get_str(std::string_view key) const {
  if (key == "identity") return identity;
  if (key == "core") return core;
  if (key == "appLinking") return app_linking;
  if (key == "servicesGateway") return services_gateway;
  if (key == "tessivo") return tessivo;
  return std::nullopt;
}

std::string cloud_environment() {
  std::lock_guard lock(config_mutex());
  return current().environment;
}

std::expected<std::string, std::string> identity_url() { return service(&CloudConfig::identity, "identity"); }
std::expected<std::string, std::string> core_url() { return service(&CloudConfig::core, "core"); }
std::expected<std::string, std::string> app_linking_url() { return service(&CloudConfig::app_linking, "appLinking"); }

std::expected<std::string, std::string> services_gateway_url() {
  std::optional<std::string> value;
  {
    std::lock_guard lock(config_mutex());
    value = current().services_gateway;
  }
  if (!value) return std::unexpected(std::string("cloud config has no servicesGateway URL"));
  std::string url = *value;
  auto first = url.find_first_not_of(" \t\r\n");
  auto last = url.find_last_not_of(" \t\r\n");
  url = first == std::string::npos ? std::string() : url.substr(first, last - first + 1);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return std::unexpected(std::string("cloud config has a blank servicesGateway URL"));
  return url;
}

}  // namespace quarn_cloud_config
