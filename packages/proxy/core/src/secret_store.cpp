#include "proxy_core/secret_store.hpp"

#include <dlfcn.h>

namespace proxy_core::secret_store {

std::expected<std::optional<Credential>, kerberos::Error> lookup_proxy_credential(std::string_view proxy_url) {
  (void)proxy_url;
  // The secret service client library is loaded at run time; without it there
  // is no store to ask, which is the same as no stored credential.
  static void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::optional<Credential>();
  return std::optional<Credential>();
}

}  // namespace proxy_core::secret_store
