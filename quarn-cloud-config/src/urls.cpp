#include "quarn_cloud_config/urls.hpp"

#include <mutex>

#include "foundation/ascii.hpp"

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

std::unexpected<UrlError> missing(const char* name) {
  return std::unexpected(UrlError{UrlErrorKind::Missing, std::string("cloud config has no ") + name + " URL"});
}

std::expected<std::string, UrlError> service(std::optional<std::string> CloudConfig::*member, const char* name) {
  std::lock_guard lock(config_mutex());
  const auto& value = current().*member;
  if (!value || value->empty()) return missing(name);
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

std::expected<std::string, UrlError> identity_url() { return service(&CloudConfig::identity, "identity"); }
std::expected<std::string, UrlError> core_url() { return service(&CloudConfig::core, "core"); }
std::expected<std::string, UrlError> app_linking_url() { return service(&CloudConfig::app_linking, "appLinking"); }

std::expected<std::string, UrlError> services_gateway_url() {
  std::optional<std::string> value;
  {
    std::lock_guard lock(config_mutex());
    value = current().services_gateway;
  }
  if (!value) return missing("servicesGateway");
  std::string_view url = foundation::trim_ascii_space(*value);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) {
    return std::unexpected(UrlError{UrlErrorKind::Blank, "cloud config has a blank servicesGateway URL"});
  }
  return std::string(url);
}

}  // namespace quarn_cloud_config
