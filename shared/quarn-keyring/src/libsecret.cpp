#include "quarn_keyring/libsecret.hpp"

#include <dlfcn.h>

namespace quarn_keyring::libsecret {

void* handle() {
  static void* const library = dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_LOCAL);
  return library;
}

void* symbol(const char* name) {
  void* library = handle();
  return library != nullptr ? dlsym(library, name) : nullptr;
}

}  // namespace quarn_keyring::libsecret
