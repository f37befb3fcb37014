#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// CONNECT tunnels through an upstream HTTP proxy (with Basic, Negotiate and
// stored credentials) and the loopback relay that carries the program's own
// HTTPS requests through them.
namespace quarn_net {

// An owned socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  ~Socket();
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct ProxyEndpoint {
  std::string host;  // without brackets
  std::uint16_t port = 80;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// A user name and password whose buffers are zeroed when released.
struct ProxyCredential {
  std::string user;
  std::string password;
  ProxyCredential() = default;
  ProxyCredential(std::string u, std::string p) : user(std::move(u)), password(std::move(p)) {}
  ProxyCredential(const ProxyCredential&) = default;
  // Zeroes the old texts first: the copy may move them to new buffers.
  ProxyCredential& operator=(const ProxyCredential& other);
  ~ProxyCredential();
  bool operator==(const ProxyCredential& other) const { return user == other.user && password == other.password; }
};

struct Connected {
  Socket socket;
  std::vector<std::uint8_t> read_ahead;  // bytes the proxy sent after its answer head
  bool negotiate_used = false;
};
struct Failed {
  std::string message;
};
struct AuthRequired {
  std::string message;
  std::optional<std::string> challenge;  // the proxy's Proxy-Authenticate value
};
using ConnectOutcome = std::variant<Connected, Failed, AuthRequired>;

class NegotiateContext {
 public:
  virtual ~NegotiateContext() = default;
  virtual std::expected<std::vector<std::uint8_t>, std::string> step(std::span<const std::uint8_t> server_token) = 0;
};

class NegotiateSource {
 public:
  virtual ~NegotiateSource() = default;
  virtual bool enabled() const = 0;
  virtual std::expected<std::pair<std::vector<std::uint8_t>, std::unique_ptr<NegotiateContext>>, std::string> start(
      std::string_view service_name) const = 0;
};

class CredentialSource {
 public:
  virtual ~CredentialSource() = default;
  virtual std::optional<ProxyCredential> lookup(const ProxyEndpoint& endpoint) const = 0;
};

// Negotiate through the system Kerberos library, unless disableProxyAutoconfig is set.
class KerberosNegotiator final : public NegotiateSource {
 public:
  bool enabled() const override;
  std::expected<std::pair<std::vector<std::uint8_t>, std::unique_ptr<NegotiateContext>>, std::string> start(
      std::string_view service_name) const override;
};

// A proxy found by WPAD discovery never gets a Negotiate answer.
class DiscoveredProxyNegotiator final : public NegotiateSource {
 public:
  bool enabled() const override { return false; }
  std::expected<std::pair<std::vector<std::uint8_t>, std::unique_ptr<NegotiateContext>>, std::string> start(
      std::string_view service_name) const override;
};

class OsCredentialStore final : public CredentialSource {
 public:
  std::optional<ProxyCredential> lookup(const ProxyEndpoint& endpoint) const override;
};

// A credential store (the OS store unless told otherwise) asked once per
// proxy authority: a found credential is kept for the life of the relay, a
// miss is asked again once it is older than the miss time-to-live.
class CachedCredentialStore final : public CredentialSource {
 public:
  explicit CachedCredentialStore(std::shared_ptr<const CredentialSource> inner = std::make_shared<OsCredentialStore>())
      : inner_(std::move(inner)) {}
  std::optional<ProxyCredential> lookup(const ProxyEndpoint& endpoint) const override;

 private:
  struct State;
  std::shared_ptr<const CredentialSource> inner_;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

class NoCredentials final : public CredentialSource {
 public:
  std::optional<ProxyCredential> lookup(const ProxyEndpoint&) const override { return std::nullopt; }
};

[[nodiscard]] std::optional<ProxyEndpoint> parse_proxy_endpoint(std::string_view url, std::optional<std::string> user,
                                                                std::optional<std::string> password);

enum class TunnelRouteKind { Direct, Proxy, DiscoveredProxy, Unsupported };
struct TunnelRoute {
  TunnelRouteKind kind = TunnelRouteKind::Direct;
  std::optional<ProxyEndpoint> endpoint;
};
[[nodiscard]] TunnelRoute tunnel_upstream_for_host(std::string_view target);

namespace proxy_tunnel {

// The relay's proxy URL, starting the relay on first use; nothing when it cannot start.
[[nodiscard]] std::optional<std::string> relay_proxy_url();

[[nodiscard]] ConnectOutcome connect_via_proxy(const ProxyEndpoint& endpoint, std::string_view target,
                                               const NegotiateSource& negotiate, const CredentialSource& credentials);
[[nodiscard]] ConnectOutcome connect_through_proxy(const ProxyEndpoint& endpoint, std::string_view target,
                                                   const NegotiateSource& negotiate,
                                                   const CredentialSource& credentials);
[[nodiscard]] ConnectOutcome retry_with_remembered_credentials(ConnectOutcome first, const ProxyEndpoint& endpoint,
                                                               std::string_view target,
                                                               const NegotiateSource& negotiate,
                                                               const CredentialSource& credentials);
[[nodiscard]] ConnectOutcome connect_direct(std::string_view target);

[[nodiscard]] std::string build_connect_request(std::string_view target,
                                                const std::optional<std::string>& authorization);

struct ConnectResponse {
  std::uint16_t status = 0;
  std::map<std::string, std::string> headers;
};
[[nodiscard]] std::optional<ConnectResponse> parse_connect_response(std::string_view head);

[[nodiscard]] bool offers_basic(const std::optional<std::string>& challenge);
struct NegotiateChallenge {
  enum class Kind { Absent, Bare, Token } kind = Kind::Absent;
  std::vector<std::uint8_t> token;
};
[[nodiscard]] NegotiateChallenge negotiate_challenge(const std::optional<std::string>& challenge);
[[nodiscard]] std::optional<std::string_view> match_auth_scheme(std::string_view text, std::string_view word);
[[nodiscard]] bool challenge_offers_basic(const ConnectOutcome& outcome, bool negotiate_enabled);

struct Head {
  std::string text;
  std::vector<std::uint8_t> rest;
};
[[nodiscard]] std::expected<Head, std::string> read_head(int fd);

[[nodiscard]] std::optional<std::pair<std::string, std::uint16_t>> parse_authority(std::string_view text);
[[nodiscard]] std::string format_authority(std::string_view host, std::uint16_t port);

[[nodiscard]] std::optional<ProxyCredential> lookup_os_store_credentials(std::string_view authority);
[[nodiscard]] std::string negotiate_failure_message(std::string_view error);

// Copies one direction of a tunnel until either side ends.
void pump(int from, int to);

}  // namespace proxy_tunnel


}  // namespace quarn_net
