#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Negotiate (SPNEGO over Kerberos) for proxies, through the system's GSSAPI
// library loaded on first use.
namespace proxy_core::kerberos {

enum class ErrorKind { Message, NotSupported, StoreRefused };

struct Error {
  ErrorKind kind = ErrorKind::Message;
  std::string message;
};

// The text shown for an error of the Kerberos layer or the credential store.
std::string error_text(const Error& error);

// One security context; destroying it releases the GSSAPI context and name.
class Context {
 public:
  virtual ~Context() = default;
};

using Token = std::vector<std::uint8_t>;

// Begins a context for a service name such as "HTTP/proxy.example.com".
std::expected<std::pair<Token, std::unique_ptr<Context>>, Error> begin_context(std::string_view service_name);
// Continues it with the proxy's token.
std::expected<Token, Error> continue_context(Context& context, std::span<const std::uint8_t> server_token);

}  // namespace proxy_core::kerberos
