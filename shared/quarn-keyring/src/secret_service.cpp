// libsecret and GLib are opened with dlopen and never linked
// (quarn_keyring/libsecret.hpp).

#include <dlfcn.h>
#include <string.h>

#include <cstdint>
#include <mutex>
#include <variant>

#include "foundation/utf8.hpp"
#include "quarn_keyring/libsecret.hpp"
#include "secret_service_detail.hpp"
#include "quarn_keyring/secret_memory.hpp"

namespace quarn_keyring::secret_service {
namespace {

using libsecret::gboolean;
using libsecret::GCancellable;
using libsecret::GEqualFunc;
using libsecret::GError;
using libsecret::GHashFunc;
using libsecret::GHashTable;
using libsecret::gpointer;
using libsecret::GQuark;
using libsecret::SecretSchema;

struct Library {
  char* (*lookupv_sync)(const SecretSchema*, GHashTable*, GCancellable*, GError**);
  gboolean (*storev_sync)(const SecretSchema*, GHashTable*, const char*, const char*, const char*, GCancellable*,
                          GError**);
  gboolean (*clearv_sync)(const SecretSchema*, GHashTable*, GCancellable*, GError**);
  void (*password_free)(char*);
  GHashTable* (*hash_table_new)(GHashFunc, GEqualFunc);
  gboolean (*hash_table_insert)(GHashTable*, gpointer, gpointer);
  void (*hash_table_destroy)(GHashTable*);
  void (*error_free)(GError*);
  GHashFunc str_hash;
  GEqualFunc str_equal;
  // Names the domain of an error, to tell a missing service from a
  // failing one.
  const char* (*quark_to_string)(GQuark);
  // Counting the items of one service and account, to remove other
  // programs' copies that a store does not replace; optional.
  void* (*searchv_sync)(const SecretSchema*, GHashTable*, int, GCancellable*, GError**) = nullptr;
  unsigned (*list_length)(void*) = nullptr;
  void (*list_free_full)(void*, void (*)(void*)) = nullptr;
  void (*object_unref)(void*) = nullptr;
  SecretSchema schema;
};

std::variant<Library, std::string> load() {
  void* secret = libsecret::handle();
  if (!secret) return std::string("libsecret-1.so.0 is not installed, so the Linux keyring (Secret Service) is unavailable on this machine");
  void* glib = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (!glib) return std::string("libglib-2.0.so.0 is not installed, so the Linux keyring (Secret Service) is unavailable on this machine");

  Library library{};
  std::string missing;
  auto resolve = [&](void* handle, const char* name, auto& slot) {
    if (!missing.empty()) return;
    void* symbol = dlsym(handle, name);
    if (!symbol) {
      missing = name;
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
  resolve(secret, "secret_password_lookupv_sync", library.lookupv_sync);
  resolve(secret, "secret_password_storev_sync", library.storev_sync);
  resolve(secret, "secret_password_clearv_sync", library.clearv_sync);
  resolve(secret, "secret_password_free", library.password_free);
  resolve(glib, "g_hash_table_new", library.hash_table_new);
  resolve(glib, "g_hash_table_insert", library.hash_table_insert);
  resolve(glib, "g_hash_table_destroy", library.hash_table_destroy);
  resolve(glib, "g_error_free", library.error_free);
  resolve(glib, "g_str_hash", library.str_hash);
  resolve(glib, "g_str_equal", library.str_equal);
  resolve(glib, "g_quark_to_string", library.quark_to_string);
  if (!missing.empty()) return missing + " is missing from the installed keyring libraries";
  // dlsym also searches the libraries these two depend on (GObject).
  resolve(secret, "secret_password_searchv_sync", library.searchv_sync);
  resolve(glib, "g_list_length", library.list_length);
  resolve(glib, "g_list_free_full", library.list_free_full);
  resolve(secret, "g_object_unref", library.object_unref);
  if (!missing.empty()) library.searchv_sync = nullptr;

  library.schema.name = "com.vorna.quarn.Tokens";
  library.schema.flags = libsecret::kSchemaDontMatchName;
  library.schema.attributes[0] = {"service", libsecret::kAttributeString};
  library.schema.attributes[1] = {"username", libsecret::kAttributeString};
  return library;
}

// Loaded once; the handles stay open for the life of the process.
const std::variant<Library, std::string>& loaded() {
  static const std::variant<Library, std::string> result = load();
  return result;
}

std::expected<const Library*, KeyringError> library() {
  const auto& result = loaded();
  if (const auto* message = std::get_if<std::string>(&result)) {
    return std::unexpected(KeyringError::failed(*message));
  }
  return &std::get<Library>(result);
}

// A NUL-terminated copy for the C side; wiped and released on scope exit.
struct CText {
  std::string text;
  explicit CText(std::string_view view) : text(view) {}
  ~CText() { quarn_keyring::wipe(text); }
  const char* c_str() const { return text.c_str(); }
};

std::expected<void, KeyringError> check_no_nul(std::string_view text) {
  auto nul = text.find('\0');
  if (nul == std::string_view::npos) return {};
  return std::unexpected(
      KeyringError::failed("the text holds a NUL character at position " + std::to_string(nul)));
}

// The attribute table of one call: created, filled, destroyed on scope exit.
class Attributes {
 public:
  Attributes(const Library& library, std::string_view service, std::string_view account)
      : library_(library), service_(service), account_(account) {}
  ~Attributes() {
    if (table_) library_.hash_table_destroy(table_);
  }
  std::expected<GHashTable*, KeyringError> table() {
    table_ = library_.hash_table_new(library_.str_hash, library_.str_equal);
    if (!table_) return std::unexpected(KeyringError::failed("the keyring attribute table could not be allocated"));
    library_.hash_table_insert(table_, const_cast<char*>(service_key_.c_str()), const_cast<char*>(service_.c_str()));
    library_.hash_table_insert(table_, const_cast<char*>(username_key_.c_str()), const_cast<char*>(account_.c_str()));
    return table_;
  }

 private:
  const Library& library_;
  CText service_key_{"service"};
  CText username_key_{"username"};
  CText service_;
  CText account_;
  GHashTable* table_ = nullptr;
};

struct ErrorText {
  std::string message;
  bool service_absent = false;
};

// The message of a libsecret error (U+FFFD for invalid UTF-8, "unknown
// error" when it has none); the error is released.
ErrorText take_error(const Library& library, GError* error) {
  ErrorText text;
  text.message = error->message ? foundation::lossy_utf8_per_subpart(error->message) : "unknown error";
  const char* domain = library.quark_to_string(error->domain);
  std::string_view name = domain ? domain : "";
  // No service on the bus: nobody owns or can start the Secret Service.
  // GDBus codes: 2 service unknown, 3 name has no owner.
  if (name == "g-dbus-error-quark" && (error->code == 2 || error->code == 3)) text.service_absent = true;
  // No session bus to reach: its socket is missing or refuses connections
  // (GIO codes: 1 not found, 39 connection refused), or there is no bus
  // address and no display to start one for.
  if (name == "g-io-error-quark" && (error->code == 1 || error->code == 39)) text.service_absent = true;
  if (name == "g-io-error-quark" && text.message.find("autolaunch") != std::string::npos) text.service_absent = true;
  library.error_free(error);
  return text;
}

// How many items carry the service and account, whatever schema name they
// were stored with; none when the library cannot tell.
std::optional<unsigned> count_items(const Library& library, GHashTable* table) {
  if (!library.searchv_sync) return std::nullopt;
  GError* error = nullptr;
  constexpr int search_all = 1 << 1;
  void* items = library.searchv_sync(&library.schema, table, search_all, nullptr, &error);
  if (error) {
    (void)take_error(library, error);
    if (items) library.list_free_full(items, library.object_unref);
    return std::nullopt;
  }
  unsigned count = items ? library.list_length(items) : 0;
  if (items) library.list_free_full(items, library.object_unref);
  return count;
}

std::expected<void, KeyringError> check_texts(std::initializer_list<std::string_view> texts) {
  for (auto text : texts) {
    if (auto ok = check_no_nul(text); !ok) return ok;
  }
  return {};
}

}  // namespace

std::expected<void, KeyringError> load_library() {
  auto loaded_library = library();
  if (!loaded_library) return std::unexpected(std::move(loaded_library.error()));
  return {};
}

namespace detail {

std::expected<std::optional<std::string>, LookupFailure> lookup_classified(std::string_view service,
                                                                           std::string_view account) {
  auto lib = library();
  if (!lib) return std::unexpected(LookupFailure{std::move(lib.error()), true});
  if (auto ok = check_texts({service, account}); !ok) return std::unexpected(LookupFailure{std::move(ok.error())});
  Attributes attributes(**lib, service, account);
  auto table = attributes.table();
  if (!table) return std::unexpected(LookupFailure{std::move(table.error())});
  GError* error = nullptr;
  char* secret = (*lib)->lookupv_sync(&(*lib)->schema, *table, nullptr, &error);
  if (error) {
    if (secret) (*lib)->password_free(secret);
    auto text = take_error(**lib, error);
    return std::unexpected(LookupFailure{
        KeyringError::failed("the Linux keyring (Secret Service) could not be read: " + text.message),
        text.service_absent});
  }
  if (!secret) return std::optional<std::string>();
  std::string_view raw(secret);
  std::string value = foundation::lossy_utf8_per_subpart_unmoved(raw);
  // libsecret's own free wipes the memory it releases.
  (*lib)->password_free(secret);
  return std::optional<std::string>(std::move(value));
}

}  // namespace detail

std::expected<std::optional<std::string>, KeyringError> lookup(std::string_view service, std::string_view account) {
  auto result = detail::lookup_classified(service, account);
  if (!result) return std::unexpected(std::move(result.error().error));
  return std::move(*result);
}

std::expected<void, KeyringError> store(std::string_view service, std::string_view account, std::string_view secret) {
  auto lib = library();
  if (!lib) return std::unexpected(std::move(lib.error()));
  if (secret.find('\0') != std::string_view::npos) {
    return std::unexpected(KeyringError::failed("the secret contains a NUL byte and cannot be stored"));
  }
  std::string label_text = "keyring:" + std::string(account) + "@" + std::string(service);
  if (auto ok = check_texts({service, account, label_text}); !ok) return ok;
  CText collection("default");
  CText label(label_text);
  CText secret_copy(secret);
  Attributes attributes(**lib, service, account);
  auto table = attributes.table();
  if (!table) return std::unexpected(std::move(table.error()));
  auto store_once = [&]() -> std::expected<void, KeyringError> {
    GError* error = nullptr;
    gboolean ok = (*lib)->storev_sync(&(*lib)->schema, *table, collection.c_str(), label.c_str(),
                                      secret_copy.c_str(), nullptr, &error);
    if (error) {
      auto text = take_error(**lib, error);
      return std::unexpected(KeyringError::from(KeychainError{
          .kind = KeychainErrorKind::Other,
          .message = "the Linux keyring (Secret Service) rejected the write: " + text.message}));
    }
    if (!ok) {
      return std::unexpected(KeyringError::from(KeychainError{
          .kind = KeychainErrorKind::Other, .message = "the Linux keyring (Secret Service) rejected the write"}));
    }
    return {};
  };
  if (auto stored = store_once(); !stored) return stored;
  // The service replaces only an item whose attributes match exactly, and
  // ours also name our schema: an item that another program stored under
  // the same service and account survives beside ours, and a reader could
  // still find its old value. When there is more than one, clear them all
  // and store ours again.
  auto count = count_items(**lib, *table);
  if (count && *count > 1) {
    GError* error = nullptr;
    (void)(*lib)->clearv_sync(&(*lib)->schema, *table, nullptr, &error);
    if (error) {
      auto text = take_error(**lib, error);
      return std::unexpected(KeyringError::from(KeychainError{
          .kind = KeychainErrorKind::Other,
          .message = "the Linux keyring (Secret Service) rejected the write: " + text.message}));
    }
    return store_once();
  }
  return {};
}

std::expected<bool, KeyringError> clear(std::string_view service, std::string_view account) {
  auto lib = library();
  if (!lib) return std::unexpected(std::move(lib.error()));
  if (auto ok = check_texts({service, account}); !ok) return std::unexpected(std::move(ok.error()));
  Attributes attributes(**lib, service, account);
  auto table = attributes.table();
  if (!table) return std::unexpected(std::move(table.error()));
  GError* error = nullptr;
  gboolean removed = (*lib)->clearv_sync(&(*lib)->schema, *table, nullptr, &error);
  if (error) {
    auto text = take_error(**lib, error);
    return std::unexpected(KeyringError::failed("the Linux keyring (Secret Service) delete failed: " + text.message));
  }
  return removed != 0;
}

}  // namespace quarn_keyring::secret_service
