#include <dlfcn.h>
#include <gssapi/gssapi.h>

#include <mutex>

#include "kerberos_internal.hpp"
#include "proxy_core/kerberos.hpp"

namespace proxy_core::kerberos {
namespace detail {
std::vector<std::string>& library_names() {
  static std::vector<std::string> names = {"libgssapi_krb5.so.2", "libgssapi_krb5.so"};
  return names;
}
}  // namespace detail

namespace {

constexpr const char* kMissingLibrary =
    "Kerberos requires libgssapi-krb5-2 (Debian/Ubuntu) or krb5-libs (RHEL/Fedora). Install via 'apt install "
    "libgssapi-krb5-2' or 'dnf install krb5-libs'.";

struct Gss {
  decltype(&gss_import_name) import_name = nullptr;
  decltype(&gss_init_sec_context) init_sec_context = nullptr;
  decltype(&gss_delete_sec_context) delete_sec_context = nullptr;
  decltype(&gss_release_name) release_name = nullptr;
  decltype(&gss_release_buffer) release_buffer = nullptr;
  decltype(&gss_display_status) display_status = nullptr;
  gss_OID hostbased_service = nullptr;
  bool loaded = false;
};

const Gss& gss() {
  static Gss loaded = [] {
    Gss g;
    void* library = nullptr;
    for (const auto& name : detail::library_names())
      if ((library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
    if (library == nullptr) return g;
    g.import_name = reinterpret_cast<decltype(g.import_name)>(dlsym(library, "gss_import_name"));
    g.init_sec_context = reinterpret_cast<decltype(g.init_sec_context)>(dlsym(library, "gss_init_sec_context"));
    g.delete_sec_context = reinterpret_cast<decltype(g.delete_sec_context)>(dlsym(library, "gss_delete_sec_context"));
    g.release_name = reinterpret_cast<decltype(g.release_name)>(dlsym(library, "gss_release_name"));
    g.release_buffer = reinterpret_cast<decltype(g.release_buffer)>(dlsym(library, "gss_release_buffer"));
    g.display_status = reinterpret_cast<decltype(g.display_status)>(dlsym(library, "gss_display_status"));
    auto* oid = reinterpret_cast<gss_OID*>(dlsym(library, "GSS_C_NT_HOSTBASED_SERVICE"));
    g.hostbased_service = oid != nullptr ? *oid : nullptr;
    g.loaded = g.import_name && g.init_sec_context && g.delete_sec_context && g.release_name && g.release_buffer &&
               g.display_status && g.hostbased_service;
    return g;
  }();
  return loaded;
}

gss_OID_desc spnego_oid() {
  static char bytes[] = "\x2b\x06\x01\x05\x05\x02";
  return gss_OID_desc{6, bytes};
}

std::string status_text(const Gss& g, OM_uint32 major, OM_uint32 minor) {
  std::string text;
  auto append = [&](OM_uint32 code, int type) {
    OM_uint32 context = 0, ignored = 0;
    do {
      gss_buffer_desc message{0, nullptr};
      if (g.display_status(&ignored, code, type, GSS_C_NO_OID, &context, &message) != GSS_S_COMPLETE) break;
      if (!text.empty()) text += "; ";
      text.append(static_cast<const char*>(message.value), message.length);
      g.release_buffer(&ignored, &message);
    } while (context != 0);
  };
  append(major, GSS_C_GSS_CODE);
  if (minor != 0) append(minor, GSS_C_MECH_CODE);
  return text;
}

class GssContext final : public Context {
 public:
  explicit GssContext(gss_name_t name) : name_(name) {}
  ~GssContext() override {
    const Gss& g = gss();
    OM_uint32 minor = 0;
    if (context_ != GSS_C_NO_CONTEXT) g.delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
    if (name_ != GSS_C_NO_NAME) g.release_name(&minor, &name_);
  }

  std::expected<Token, Error> step(std::span<const std::uint8_t> input_token) {
    const Gss& g = gss();
    gss_OID_desc mechanism = spnego_oid();
    gss_buffer_desc input{input_token.size(), const_cast<std::uint8_t*>(input_token.data())};
    gss_buffer_desc output{0, nullptr};
    OM_uint32 minor = 0;
    const OM_uint32 major = g.init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &context_, name_, &mechanism,
                                               GSS_C_MUTUAL_FLAG | GSS_C_SEQUENCE_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS,
                                               input_token.empty() ? GSS_C_NO_BUFFER : &input, nullptr, &output,
                                               nullptr, nullptr);
    if (GSS_ERROR(major)) {
      if (output.value != nullptr) g.release_buffer(&minor, &output);
      return std::unexpected(Error{ErrorKind::Message, "gss_init_sec_context failed: " + status_text(g, major, minor)});
    }
    Token token(static_cast<const std::uint8_t*>(output.value),
                static_cast<const std::uint8_t*>(output.value) + output.length);
    g.release_buffer(&minor, &output);
    return token;
  }

  bool initialised() const { return context_ != GSS_C_NO_CONTEXT; }

 private:
  gss_name_t name_ = GSS_C_NO_NAME;
  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
};

}  // namespace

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

std::expected<std::pair<Token, std::unique_ptr<Context>>, Error> begin_context(std::string_view service_name) {
  const Gss& g = gss();
  if (!g.loaded) return std::unexpected(Error{ErrorKind::Message, kMissingLibrary});
  std::string_view host = service_name;
  if (const auto slash = host.find('/'); slash != std::string_view::npos) host = host.substr(slash + 1);
  if (host.empty()) return std::unexpected(Error{ErrorKind::Message, "Kerberos SPN is empty; cannot run gss_init_sec_context"});
  // GSSAPI spells a host-based service "service@host".
  std::string hostbased = "HTTP@" + std::string(host);
  gss_buffer_desc name_buffer{hostbased.size(), hostbased.data()};
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 minor = 0;
  const OM_uint32 major = g.import_name(&minor, &name_buffer, g.hostbased_service, &name);
  if (GSS_ERROR(major))
    return std::unexpected(Error{ErrorKind::Message, "gss_import_name failed: " + status_text(g, major, minor)});
  auto context = std::make_unique<GssContext>(name);
  auto token = context->step({});
  if (!token) return std::unexpected(token.error());
  return std::pair<Token, std::unique_ptr<Context>>(std::move(*token), std::move(context));
}

std::expected<Token, Error> continue_context(Context& context, std::span<const std::uint8_t> server_token) {
  auto* gss_context = dynamic_cast<GssContext*>(&context);
  if (gss_context == nullptr || !gss_context->initialised())
    return std::unexpected(Error{ErrorKind::Message, "negotiateContinue called on a context that was never initialised"});
  return gss_context->step(server_token);
}

}  // namespace proxy_core::kerberos
