#include "secret_service_parts.hpp"

#include "foundation/ascii.hpp"
#include "foundation/unicode_space.hpp"
#include "quarn_keyring/secret_memory.hpp"

namespace proxy_core::secret_service {
namespace {

std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "https") return 443;
  return 80;
}

// A decimal port with an optional leading plus sign.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

ProxyCredentials::ProxyCredentials(std::string user_name, std::string password_text)
    : user(std::move(user_name)), password(std::move(password_text)) {
  // A move leaves a short text's bytes in the source's own buffer.
  quarn_keyring::wipe(user_name);
  quarn_keyring::wipe(password_text);
}

ProxyCredentials::~ProxyCredentials() {
  quarn_keyring::wipe(user);
  quarn_keyring::wipe(password);
}

LookupKey lookup_key(std::string_view proxy_url) {
  LookupKey key;
  std::string_view rest = proxy_url;
  if (const std::size_t separator = proxy_url.find("://"); separator != std::string_view::npos) {
    key.scheme = foundation::ascii_lowercase(proxy_url.substr(0, separator));
    rest = proxy_url.substr(separator + 3);
  } else {
    key.scheme = "http";
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const std::size_t colon = authority.find(':');
  key.host = std::string(authority.substr(0, colon));
  const std::optional<std::uint16_t> port =
      colon == std::string_view::npos ? std::nullopt : parse_port(authority.substr(colon + 1));
  key.port = port.value_or(default_port(key.scheme));
  return key;
}

std::optional<std::string> proxy_address_host(std::string_view proxy_url) {
  std::string_view text = foundation::trim_unicode_space(proxy_url);
  if (text.empty()) return std::nullopt;
  if (const std::size_t separator = text.find("://"); separator != std::string_view::npos) {
    text.remove_prefix(separator + 3);
  }
  text = text.substr(0, text.find('/'));
  std::string_view host;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
  } else {
    host = text.substr(0, text.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

std::optional<ProxyCredentials> pair_credentials(std::optional<std::string> user, std::optional<std::string> password) {
  std::optional<ProxyCredentials> paired;
  if (user && password) paired.emplace(std::move(*user), std::move(*password));
  if (user) quarn_keyring::wipe(*user);
  if (password) quarn_keyring::wipe(*password);
  return paired;
}

}  // namespace proxy_core::secret_service
