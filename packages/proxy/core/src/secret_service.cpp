#include "proxy_core/secret_service.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/utf8.hpp"
#include "quarn_keyring/libsecret.hpp"
#include "quarn_keyring/secret_memory.hpp"
#include "secret_service_parts.hpp"

namespace proxy_core::secret_service {
namespace {

namespace ls = quarn_keyring::libsecret;

// Search flags: unlock locked items (4) and load their secrets (8).
constexpr int kSearchUnlockAndLoadSecrets = 12;

struct SearchApi {
  ls::GList* (*service_search_sync)(void* service, const ls::SecretSchema*, ls::GHashTable*, int flags,
                                    ls::GCancellable*, ls::GError**);
  ls::GHashTable* (*hash_table_new)(ls::GHashFunc, ls::GEqualFunc);
  ls::gboolean (*hash_table_insert)(ls::GHashTable*, ls::gpointer, ls::gpointer);
  ls::gpointer (*hash_table_lookup)(ls::GHashTable*, const void*);
  void (*hash_table_unref)(ls::GHashTable*);
  ls::GHashTable* (*item_get_attributes)(void* item);
  void* (*item_get_secret)(void* item);
  const char* (*value_get_text)(void* value);
  void (*value_unref)(void* value);
  void (*list_free_full)(ls::GList*, void (*)(void*));
  void (*object_unref)(void*);
};

// Lets a waiter that gives up end the D-Bus calls of a search still running.
struct CancelApi {
  void* (*cancellable_new)();
  void (*cancellable_cancel)(void*);
  void (*object_unref)(void*);
};

struct LibsecretApi {
  // Attribute names and values follow the error slot, closed by nullptr.
  char* (*password_lookup_sync)(const ls::SecretSchema*, ls::GCancellable*, ls::GError**, ...);
  void (*password_free)(char*);
  void (*error_free)(ls::GError*);  // may be missing: errors are then not freed
  std::optional<SearchApi> search;
  std::optional<CancelApi> cancel;
};

std::optional<SearchApi> load_search_api() {
  SearchApi api{};
  bool complete = true;
  auto resolve = [&](const char* name, auto& slot) {
    if (!complete) return;
    slot = ls::function<std::remove_reference_t<decltype(slot)>>(name);
    complete = slot != nullptr;
  };
  resolve("secret_service_search_sync", api.service_search_sync);
  resolve("g_hash_table_new", api.hash_table_new);
  resolve("g_hash_table_insert", api.hash_table_insert);
  resolve("g_hash_table_lookup", api.hash_table_lookup);
  resolve("g_hash_table_unref", api.hash_table_unref);
  resolve("secret_item_get_attributes", api.item_get_attributes);
  resolve("secret_item_get_secret", api.item_get_secret);
  resolve("secret_value_get_text", api.value_get_text);
  resolve("secret_value_unref", api.value_unref);
  resolve("g_list_free_full", api.list_free_full);
  resolve("g_object_unref", api.object_unref);
  if (!complete) return std::nullopt;
  return api;
}

std::optional<LibsecretApi> load() {
  if (ls::handle() == nullptr) return std::nullopt;
  LibsecretApi api{};
  api.password_lookup_sync = ls::function<decltype(api.password_lookup_sync)>("secret_password_lookup_sync");
  api.password_free = ls::function<decltype(api.password_free)>("secret_password_free");
  if (api.password_lookup_sync == nullptr || api.password_free == nullptr) return std::nullopt;
  api.error_free = ls::function<decltype(api.error_free)>("g_error_free");
  api.search = load_search_api();
  CancelApi cancel{ls::function<void* (*)()>("g_cancellable_new"), ls::function<void (*)(void*)>("g_cancellable_cancel"),
                   ls::function<void (*)(void*)>("g_object_unref")};
  if (cancel.cancellable_new != nullptr && cancel.cancellable_cancel != nullptr && cancel.object_unref != nullptr)
    api.cancel = cancel;
  return api;
}

// Loaded once per process, never retried.
const std::optional<LibsecretApi>& load_libsecret() {
  static const std::optional<LibsecretApi> api = load();
  return api;
}

ls::SecretSchema make_schema(const char* first, int first_type, const char* second, int second_type,
                             const char* third = nullptr, int third_type = 0) {
  ls::SecretSchema schema{};
  schema.name = "org.freedesktop.Secret.Generic";
  schema.flags = 0;  // libsecret also matches the schema name stored with each item
  schema.attributes[0] = {first, first_type};
  schema.attributes[1] = {second, second_type};
  if (third != nullptr) schema.attributes[2] = {third, third_type};
  return schema;
}

const ls::SecretSchema& lookup_schema() {
  static const ls::SecretSchema schema = make_schema("protocol", ls::kAttributeString, "server", ls::kAttributeString,
                                                     "port", ls::kAttributeInteger);
  return schema;
}

const ls::SecretSchema& search_schema() {
  static const ls::SecretSchema schema =
      make_schema("proxyAddress", ls::kAttributeString, "username", ls::kAttributeString);
  return schema;
}

void drop_error(const LibsecretApi& api, ls::GError* error) {
  if (error != nullptr && api.error_free != nullptr) api.error_free(error);
}

// A text from libsecret in a buffer of our own that is wiped when released;
// invalid UTF-8 becomes U+FFFD.
std::string secret_from_c_text(const char* text) { return foundation::lossy_utf8_per_subpart_unmoved(text); }

std::optional<ProxyCredentials> lookup_stage(const LibsecretApi& api, const LookupKey& key) {
  if (key.scheme.find('\0') != std::string::npos || key.host.find('\0') != std::string::npos) return std::nullopt;
  ls::GError* error = nullptr;
  char* password = api.password_lookup_sync(&lookup_schema(), nullptr, &error, "protocol", key.scheme.c_str(),
                                            "server", key.host.c_str(), "port", static_cast<int>(key.port),
                                            static_cast<const char*>(nullptr));
  if (error != nullptr) {
    if (password != nullptr) api.password_free(password);
    drop_error(api, error);
    return std::nullopt;
  }
  if (password == nullptr) return std::nullopt;
  std::string copy = secret_from_c_text(password);
  api.password_free(password);  // libsecret wipes its own copy
  ProxyCredentials found(std::string(), std::move(copy));
  quarn_keyring::wipe(copy);
  return found;
}

std::optional<std::string> item_username(const SearchApi& api, void* item) {
  ls::GHashTable* attributes = api.item_get_attributes(item);
  if (attributes == nullptr) return std::nullopt;
  std::optional<std::string> user;
  if (const auto* value = static_cast<const char*>(api.hash_table_lookup(attributes, "username"))) {
    user = foundation::lossy_utf8_per_subpart_unmoved(value);
  }
  api.hash_table_unref(attributes);
  return user;
}

std::optional<std::string> item_secret_text(const SearchApi& api, void* item) {
  void* value = api.item_get_secret(item);
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> text;
  if (const char* raw = api.value_get_text(value)) {
    std::string copy = secret_from_c_text(raw);
    text.emplace(std::move(copy));
    quarn_keyring::wipe(copy);  // what a move leaves in a short text's own bytes
  }
  api.value_unref(value);
  return text;
}

std::optional<ProxyCredentials> search_stage(const LibsecretApi& api, std::string_view proxy_url, void* cancellable) {
  if (!api.search) return std::nullopt;
  const SearchApi& search = *api.search;
  const std::optional<std::string> host = proxy_address_host(proxy_url);
  if (!host || host->find('\0') != std::string::npos) return std::nullopt;

  static const char kProxyAddress[] = "proxyAddress";
  ls::GHashTable* table = search.hash_table_new(nullptr, nullptr);
  if (table == nullptr) return std::nullopt;
  search.hash_table_insert(table, const_cast<char*>(kProxyAddress), const_cast<char*>(host->c_str()));
  ls::GError* error = nullptr;
  ls::GList* items =
      search.service_search_sync(nullptr, &search_schema(), table, kSearchUnlockAndLoadSecrets,
                                 static_cast<ls::GCancellable*>(cancellable), &error);
  search.hash_table_unref(table);
  if (error != nullptr) {
    drop_error(api, error);
    if (items != nullptr) search.list_free_full(items, search.object_unref);
    return std::nullopt;
  }
  if (items == nullptr) return std::nullopt;
  std::optional<std::string> user = item_username(search, items->data);
  std::optional<std::string> password = item_secret_text(search, items->data);
  search.list_free_full(items, search.object_unref);
  std::optional<ProxyCredentials> found = pair_credentials(std::move(user), std::move(password));
  if (password) quarn_keyring::wipe(*password);
  return found;
}

}  // namespace

std::optional<ProxyCredentials> lookup_proxy_credentials(std::string_view proxy_url) {
  const LookupKey key = lookup_key(proxy_url);
  if (key.host.empty()) return std::nullopt;
  const std::optional<LibsecretApi>& api = load_libsecret();
  if (!api) return std::nullopt;
  if (auto found = lookup_stage(*api, key)) return found;
  return search_stage(*api, proxy_url, nullptr);
}

std::optional<ProxyCredentials> lookup_proxy_credentials(std::string_view proxy_url,
                                                         std::chrono::steady_clock::time_point deadline) {
  const LookupKey key = lookup_key(proxy_url);
  if (key.host.empty()) return std::nullopt;
  const std::optional<LibsecretApi>& api = load_libsecret();
  if (!api) return std::nullopt;

  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<ProxyCredentials> found;
    const CancelApi* cancel = nullptr;
    void* cancellable = nullptr;
    ~Shared() {
      if (cancellable != nullptr) cancel->object_unref(cancellable);
    }
  };
  auto shared = std::make_shared<Shared>();
  if (api->cancel) {
    shared->cancel = &*api->cancel;
    shared->cancellable = api->cancel->cancellable_new();
  }
  try {
    std::thread([shared, &libsecret = *api, key, url = std::string(proxy_url)] {
      std::optional<ProxyCredentials> found = lookup_stage(libsecret, key);
      if (!found) found = search_stage(libsecret, url, shared->cancellable);
      std::lock_guard lock(shared->mutex);
      shared->found = std::move(found);
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_until(lock, deadline, [&] { return shared->finished; })) {
    // Ends the search's wait for an unlock prompt; its answer, if any, is dropped.
    if (shared->cancellable != nullptr) shared->cancel->cancellable_cancel(shared->cancellable);
    return std::nullopt;
  }
  return std::move(shared->found);
}

}  // namespace proxy_core::secret_service
