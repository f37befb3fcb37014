#include <dlfcn.h>
#include <gssapi/gssapi.h>

#include <cstdio>

#include "kerberos_internal.hpp"
#include "proxy_core/kerberos.hpp"

namespace proxy_core::kerberos {
namespace detail {
std::string& library_name() {
  static std::string name = "libgssapi_krb5.so.2";
  return name;
}
}  // namespace detail

namespace unix {

struct GssApi {
  void* library = nullptr;
  decltype(&gss_import_name) import_name = nullptr;
  decltype(&gss_release_name) release_name = nullptr;
  decltype(&gss_release_buffer) release_buffer = nullptr;
  decltype(&gss_release_cred) release_cred = nullptr;
  decltype(&gss_release_oid_set) release_oid_set = nullptr;
  decltype(&gss_delete_sec_context) delete_sec_context = nullptr;
  decltype(&gss_acquire_cred) acquire_cred = nullptr;
  decltype(&gss_init_sec_context) init_sec_context = nullptr;
};

namespace {

constexpr const char* kInstallAdvice =
    "Kerberos requires libgssapi-krb5-2 (Debian/Ubuntu) or krb5-libs (RHEL/Fedora). Install via 'apt install "
    "libgssapi-krb5-2' or 'dnf install krb5-libs'.";

char kSpnegoBytes[] = "\x2b\x06\x01\x05\x05\x02";
char kHostBasedBytes[] = "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04";
char kPrincipalBytes[] = "\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x01";
gss_OID_desc kSpnego{6, kSpnegoBytes};
gss_OID_desc kHostBasedService{10, kHostBasedBytes};
gss_OID_desc kPrincipalName{10, kPrincipalBytes};

constexpr OM_uint32 kMutualAndReplay = 6;
constexpr OM_uint32 kIndefinite = 0xFFFFFFFFu;

std::string status_message(const char* call, OM_uint32 major, OM_uint32 minor) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (gss major=0x%08X minor=0x%08X)", call, major, minor);
  return text;
}

template <class Function>
bool resolve(void* library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
  return slot != nullptr;
}

std::expected<GssApi, std::string> open_library() {
  void* library = dlopen(detail::library_name().c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return std::unexpected("not found");
  GssApi api;
  api.library = library;
  const bool complete =
      resolve(library, "gss_import_name", api.import_name) && resolve(library, "gss_release_name", api.release_name) &&
      resolve(library, "gss_release_buffer", api.release_buffer) &&
      resolve(library, "gss_release_cred", api.release_cred) &&
      resolve(library, "gss_release_oid_set", api.release_oid_set) &&
      resolve(library, "gss_delete_sec_context", api.delete_sec_context) &&
      resolve(library, "gss_acquire_cred", api.acquire_cred) &&
      resolve(library, "gss_init_sec_context", api.init_sec_context);
  if (!complete) {
    dlclose(library);
    return std::unexpected("incomplete");
  }
  return api;
}

// One import; the major and minor status on failure.
std::expected<gss_name_t, std::string> import_name(const GssApi& api, const std::string& text, gss_OID type) {
  gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 minor = 0;
  const OM_uint32 major = api.import_name(&minor, &buffer, type, &name);
  if (major != 0) return std::unexpected(status_message("gss_import_name", major, minor));
  return name;
}

std::expected<gss_name_t, std::string> target_name(const GssApi& api, const std::string& spn) {
  const auto slash = spn.find('/');
  if (spn.find('@') != std::string::npos || slash == std::string::npos) {
    auto first = import_name(api, spn, &kPrincipalName);
    if (first) return first;
    if (auto second = import_name(api, spn, &kHostBasedService)) return second;
    return first;
  }
  // GSSAPI spells a host-based service "service@host".
  std::string host_based = spn;
  host_based[slash] = '@';
  auto first = import_name(api, host_based, &kHostBasedService);
  if (first) return first;
  if (auto second = import_name(api, spn, &kPrincipalName)) return second;
  return first;
}

}  // namespace

KerberosContext::KerberosContext(KerberosContext&& other) noexcept
    : spn_(std::move(other.spn_)),
      context_(std::exchange(other.context_, nullptr)),
      credential_(std::exchange(other.credential_, nullptr)),
      api_(std::exchange(other.api_, nullptr)) {}

KerberosContext& KerberosContext::operator=(KerberosContext&& other) noexcept {
  if (this != &other) {
    release();
    spn_ = std::move(other.spn_);
    context_ = std::exchange(other.context_, nullptr);
    credential_ = std::exchange(other.credential_, nullptr);
    api_ = std::exchange(other.api_, nullptr);
  }
  return *this;
}

KerberosContext::~KerberosContext() { release(); }

void KerberosContext::release() {
  if (api_ == nullptr) return;
  OM_uint32 minor = 0;
  if (context_ != nullptr) {
    gss_ctx_id_t handle = static_cast<gss_ctx_id_t>(context_);
    gss_buffer_desc output{0, nullptr};
    api_->delete_sec_context(&minor, &handle, &output);
    if (output.value != nullptr && output.length != 0) api_->release_buffer(&minor, &output);
    context_ = nullptr;
  }
  if (credential_ != nullptr) {
    gss_cred_id_t handle = static_cast<gss_cred_id_t>(credential_);
    api_->release_cred(&minor, &handle);
    credential_ = nullptr;
  }
}

std::expected<const GssApi*, Error> load_gssapi() {
  static const std::expected<GssApi, std::string> loaded = open_library();
  if (!loaded) return std::unexpected(Error{ErrorKind::Message, kInstallAdvice});
  return &*loaded;
}

std::expected<NegotiateStep, Error> negotiate_step(const GssApi& api, KerberosContext& context,
                                                   std::optional<std::span<const std::uint8_t>> input) {
  if (context.spn_.empty())
    return std::unexpected(Error{ErrorKind::Message, "Kerberos SPN is empty; cannot run gss_init_sec_context"});
  context.api_ = &api;
  auto name = target_name(api, context.spn_);
  if (!name) return std::unexpected(Error{ErrorKind::Message, name.error()});
  gss_ctx_id_t handle = static_cast<gss_ctx_id_t>(context.context_);
  gss_buffer_desc input_buffer{0, nullptr};
  if (input) input_buffer = {input->size(), const_cast<std::uint8_t*>(input->data())};
  gss_buffer_desc output{0, nullptr};
  gss_OID actual_mechanism = GSS_C_NO_OID;
  OM_uint32 returned_flags = 0;
  OM_uint32 minor = 0;
  const OM_uint32 major =
      api.init_sec_context(&minor, static_cast<gss_cred_id_t>(context.credential_), &handle, *name, &kSpnego,
                           kMutualAndReplay, kIndefinite, GSS_C_NO_CHANNEL_BINDINGS,
                           input ? &input_buffer : GSS_C_NO_BUFFER, &actual_mechanism, &output, &returned_flags,
                           nullptr);
  context.context_ = handle;
  OM_uint32 ignored = 0;
  api.release_name(&ignored, &*name);
  NegotiateStep step;
  if (output.value != nullptr && output.length != 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(output.value);
    step.token.assign(bytes, bytes + output.length);
    api.release_buffer(&ignored, &output);
  }
  if (major == GSS_S_COMPLETE) {
    step.complete = true;
    return step;
  }
  if (major == GSS_S_CONTINUE_NEEDED) return step;
  return std::unexpected(Error{ErrorKind::Message, status_message("gss_init_sec_context", major, minor)});
}

std::expected<std::pair<NegotiateStep, KerberosContext>, Error> start_negotiate(std::string_view spn) {
  const auto api = load_gssapi();
  if (!api) return std::unexpected(api.error());
  KerberosContext context{std::string(spn)};
  auto step = negotiate_step(**api, context, std::nullopt);
  if (!step) return std::unexpected(step.error());  // the context is released on the way out
  return std::pair<NegotiateStep, KerberosContext>(std::move(*step), std::move(context));
}

}  // namespace unix

std::string error_text(const Error& error) {
  switch (error.kind) {
    case ErrorKind::Message: return error.message;
    case ErrorKind::NotSupported: return "Kerberos / Negotiate is not supported on this platform";
    case ErrorKind::StoreRefused:
      return "refused to read from the real OS credential store: VORNA_CLI_TEST_FORBID_REAL_KEYRING is set, so this "
             "process runs under a test or parity harness and must use a credential seam or a fake store";
  }
  return error.message;
}

}  // namespace proxy_core::kerberos
