#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Proxy user names and passwords that the desktop keeps in its Secret Service
// (through libsecret, loaded at run time).
namespace proxy_core::secret_service {

// A proxy's user name and password; both are wiped when released.
struct ProxyCredentials {
  std::string user;
  std::string password;

  ProxyCredentials(std::string user_name, std::string password_text);
  ProxyCredentials(const ProxyCredentials&) = default;
  ProxyCredentials(ProxyCredentials&&) = default;
  ProxyCredentials& operator=(const ProxyCredentials&) = default;
  ProxyCredentials& operator=(ProxyCredentials&&) = default;
  ~ProxyCredentials();
  friend bool operator==(const ProxyCredentials&, const ProxyCredentials&) = default;
};

// Looks the proxy of `proxy_url` ("http://host:port") up: first an item that
// names its protocol, server and port (whose password comes with an empty
// user name), then an item that names the proxy's address and a user name.
// Nothing when no item matches, libsecret is missing or the service fails:
// this never reports an error, logs nothing and never shows the password.
// Blocks for the D-Bus calls, and for an unlock prompt of a locked keyring.
std::optional<ProxyCredentials> lookup_proxy_credentials(std::string_view proxy_url);

// The same, given up at the deadline (no credentials then): the search asks
// the desktop to unlock a locked keyring, and its prompt may never be
// answered, while a proxy's CONNECT waits on the lookup.
std::optional<ProxyCredentials> lookup_proxy_credentials(std::string_view proxy_url,
                                                         std::chrono::steady_clock::time_point deadline);

}  // namespace proxy_core::secret_service
