#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Negotiate (SPNEGO over Kerberos) tokens for proxies, through the system's
// GSSAPI library loaded on first use and kept for the rest of the process.
namespace proxy_core::kerberos {

enum class ErrorKind { Message, NotSupported, StoreRefused };

struct Error {
  ErrorKind kind = ErrorKind::Message;
  std::string message;
};

// The text shown for an error of the Kerberos layer or the credential store.
std::string error_text(const Error& error);

namespace unix {

// The GSSAPI functions, resolved once per process.
struct GssApi;

// The output token of one step; `complete` once the context is established,
// otherwise the proxy's answer token goes into the next step.
struct NegotiateStep {
  std::vector<std::uint8_t> token;
  bool complete = false;
};

// One security context for one service principal name, owned by the caller
// between steps; releasing it deletes the GSSAPI context.
class KerberosContext {
 public:
  explicit KerberosContext(std::string spn) : spn_(std::move(spn)) {}
  KerberosContext(KerberosContext&& other) noexcept;
  KerberosContext& operator=(KerberosContext&& other) noexcept;
  KerberosContext(const KerberosContext&) = delete;
  KerberosContext& operator=(const KerberosContext&) = delete;
  ~KerberosContext();

  const std::string& spn() const { return spn_; }
  const GssApi* api() const { return api_; }
  bool started() const { return context_ != nullptr; }

 private:
  friend std::expected<NegotiateStep, Error> negotiate_step(const GssApi&, KerberosContext&,
                                                            std::optional<std::span<const std::uint8_t>>);
  void release();

  std::string spn_;
  void* context_ = nullptr;     // the GSSAPI security context
  void* credential_ = nullptr;  // always empty: the user's default credentials are used
  const GssApi* api_ = nullptr;
};

// The process's function table, loading it on first use; a failed load is
// kept and not retried.
std::expected<const GssApi*, Error> load_gssapi();

// Creates a context for the SPN (such as "HTTP/proxy.corp") and runs its first step.
std::expected<std::pair<NegotiateStep, KerberosContext>, Error> start_negotiate(std::string_view spn);

// One further step with the proxy's token.
std::expected<NegotiateStep, Error> negotiate_step(const GssApi& api, KerberosContext& context,
                                                   std::optional<std::span<const std::uint8_t>> input);

}  // namespace unix
}  // namespace proxy_core::kerberos
