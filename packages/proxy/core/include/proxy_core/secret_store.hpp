#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "proxy_core/kerberos.hpp"

namespace proxy_core::secret_store {

struct Credential {
  std::string user;
  std::string password;
};

// Looks a proxy's user name and password up in the desktop's secret store
// ("http://host:port"); nothing when no item matches or no store is reachable.
std::expected<std::optional<Credential>, kerberos::Error> lookup_proxy_credential(std::string_view proxy_url);

}  // namespace proxy_core::secret_store
