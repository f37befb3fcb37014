#pragma once

#include <cstdint>

// libsecret and GLib are opened at run time and never linked, so that the
// program starts where they are missing. This is the one place that opens
// libsecret and declares the few C types its callers pass across, written by
// the libraries' documented layout.
namespace quarn_keyring::libsecret {

using gboolean = int;
using gpointer = void*;
using GQuark = std::uint32_t;
struct GHashTable;
struct GCancellable;
struct GError {
  GQuark domain;
  int code;
  char* message;
};
struct GList {
  gpointer data;
  GList* next;
  GList* prev;
};
using GHashFunc = unsigned (*)(const void*);
using GEqualFunc = gboolean (*)(const void*, const void*);

inline constexpr int kAttributeString = 0;
inline constexpr int kAttributeInteger = 1;
inline constexpr int kSchemaDontMatchName = 2;

struct SecretSchemaAttribute {
  const char* name;
  int type;
};
struct SecretSchema {
  const char* name;
  int flags;
  SecretSchemaAttribute attributes[32];
  int reserved;
  gpointer reserved1, reserved2, reserved3, reserved4, reserved5, reserved6, reserved7;
};

// "libsecret-1.so.0", opened on first use (lazy binding, local symbols) and
// kept open for the life of the process; nullptr when it cannot be opened.
// The outcome of the first attempt is kept.
void* handle();

// A function of libsecret, or of the GLib and GObject libraries it loads, by
// name; nullptr when the library or the name is missing.
void* symbol(const char* name);

template <class Function>
Function function(const char* name) {
  return reinterpret_cast<Function>(symbol(name));
}

}  // namespace quarn_keyring::libsecret
