#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "log.hpp"
#include "proxy_core/kerberos.hpp"
#include "proxy_core/secret_service.hpp"
#include "foundation/ascii.hpp"
#include "foundation/base64.hpp"
#include "foundation/unicode_space.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_net/proxy_auth.hpp"
#include "quarn_net/proxy_tunnel.hpp"
#include "quarn_proc/os_error.hpp"
#include "tunnel_io.hpp"

namespace quarn_net {
namespace {

constexpr int kMaxNegotiateLegs = 5;

void zero(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.capacity(); ++i) p[i] = 0;
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string pair = std::string(user) + ":" + std::string(password);
  std::string value = "Basic " + foundation::base64_encode(pair);
  zero(pair);
  return value;
}

class KerberosContextAdapter final : public NegotiateContext {
 public:
  explicit KerberosContextAdapter(proxy_core::kerberos::unix::KerberosContext context) : context_(std::move(context)) {}
  std::expected<std::vector<std::uint8_t>, std::string> step(std::span<const std::uint8_t> server_token) override {
    if (context_.api() == nullptr || !context_.started())
      return std::unexpected("negotiateContinue called on a context that was never initialised");
    auto next = proxy_core::kerberos::unix::negotiate_step(*context_.api(), context_, server_token);
    if (!next) return std::unexpected(proxy_core::kerberos::error_text(next.error()));
    return std::move(next->token);
  }

 private:
  proxy_core::kerberos::unix::KerberosContext context_;
};

// Resolves and connects to host:port with a 30-second limit per address.
std::expected<Socket, std::string> connect_to(const std::string& host, std::uint16_t port, bool report_failures) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0) {
    if (report_failures) proxy_failover::mark_proxy_failed(proxy_tunnel::format_authority(host, port));
    return std::unexpected("could not resolve the proxy: " + redact_text(gai_strerror(code)));
  }
  if (found == nullptr) return std::unexpected("no addresses resolved");
  std::string last_error = "no address answered";
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    auto socket = connect_with_timeout(*address, std::chrono::seconds(30));
    if (socket) {
      freeaddrinfo(found);
      return std::move(*socket);
    }
    last_error = socket.error();
  }
  freeaddrinfo(found);
  if (report_failures) proxy_failover::mark_proxy_failed(proxy_tunnel::format_authority(host, port));
  return std::unexpected("could not connect to the proxy: " + redact_text(last_error));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) close(fd_);
}

ProxyCredential::~ProxyCredential() {
  zero(user);
  zero(password);
}

ProxyCredential& ProxyCredential::operator=(const ProxyCredential& other) {
  if (this != &other) {
    zero(user);
    zero(password);
    user = other.user;
    password = other.password;
  }
  return *this;
}

bool KerberosNegotiator::enabled() const { return !proxy_autoconfig_disabled(); }

std::expected<std::pair<std::vector<std::uint8_t>, std::unique_ptr<NegotiateContext>>, std::string>
KerberosNegotiator::start(std::string_view service_name) const {
  if (proxy_autoconfig_disabled()) return std::unexpected("Negotiate is disabled by the disableProxyAutoconfig setting");
  auto begun = proxy_core::kerberos::unix::start_negotiate(service_name);
  if (!begun) return std::unexpected(proxy_core::kerberos::error_text(begun.error()));
  return std::pair<std::vector<std::uint8_t>, std::unique_ptr<NegotiateContext>>(
      std::move(begun->first.token), std::make_unique<KerberosContextAdapter>(std::move(begun->second)));
}

std::expected<std::pair<std::vector<std::uint8_t>, std::unique_ptr<NegotiateContext>>, std::string>
DiscoveredProxyNegotiator::start(std::string_view) const {
  return std::unexpected("Negotiate is not answered for a WPAD-discovered proxy");
}

std::optional<ProxyCredential> OsCredentialStore::lookup(const ProxyEndpoint& endpoint) const {
  return proxy_tunnel::lookup_os_store_credentials(proxy_tunnel::format_authority(endpoint.host, endpoint.port));
}

struct CachedCredentialStore::State {
  struct Entry {
    std::optional<ProxyCredential> credential;
    std::chrono::steady_clock::time_point stored;
  };
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};

std::shared_ptr<CachedCredentialStore::State> CachedCredentialStore::make_state() { return std::make_shared<State>(); }

std::optional<ProxyCredential> CachedCredentialStore::lookup(const ProxyEndpoint& endpoint) const {
  const std::string authority = proxy_tunnel::format_authority(endpoint.host, endpoint.port);
  std::lock_guard lock(state_->mutex);
  const auto now = std::chrono::steady_clock::now();
  if (const auto it = state_->entries.find(authority); it != state_->entries.end()) {
    // A found credential is kept; a miss or a failed read is asked again after a while,
    // so a credential saved later (or a store that comes back) is seen in the same run.
    if (it->second.credential || now - it->second.stored < detail::credential_miss_ttl()) return it->second.credential;
  }
  auto answer = inner_->lookup(endpoint);
  state_->entries[authority] = {answer, now};
  return answer;
}

std::optional<ProxyEndpoint> parse_proxy_endpoint(std::string_view url, std::optional<std::string> user,
                                                  std::optional<std::string> password) {
  if (url.size() <= 6 || !url.starts_with("http://")) return std::nullopt;
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, authority.find_first_of("#/?"));
  if (const auto parsed = proxy_tunnel::parse_authority(authority))
    return ProxyEndpoint{parsed->first, parsed->second, std::move(user), std::move(password)};
  std::string_view host = authority;
  if (host.starts_with("[")) host.remove_prefix(1);
  if (host.ends_with("]")) host.remove_suffix(1);
  const bool usable = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '-' ||
           c == '.' || c == ':' || c == '_';
  });
  if (!usable) return std::nullopt;
  return ProxyEndpoint{std::string(host), 80, std::move(user), std::move(password)};
}

TunnelRoute tunnel_upstream_for_host(std::string_view target) {
  const auto spec = proxy_failover::proxy_for_url_probed("https://" + std::string(target));
  if (!spec) return {TunnelRouteKind::Direct, std::nullopt};
  auto endpoint = parse_proxy_endpoint(spec->url, spec->user, spec->password);
  if (!endpoint) return {TunnelRouteKind::Unsupported, std::nullopt};
  return {spec->source == ProxySource::Wpad ? TunnelRouteKind::DiscoveredProxy : TunnelRouteKind::Proxy,
          std::move(endpoint)};
}

namespace proxy_tunnel {

std::string build_connect_request(std::string_view target, const std::optional<std::string>& authorization) {
  std::string head = "CONNECT " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(target) + "\r\n";
  if (authorization) head += "Proxy-Authorization: " + *authorization + "\r\n";
  head += "Connection: keep-alive\r\n\r\n";
  return head;
}

std::optional<ConnectResponse> parse_connect_response(std::string_view head) {
  const auto line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view code = status_line.substr(space + 1);
  code = code.substr(0, code.find(' '));
  if (code.starts_with("+")) code.remove_prefix(1);
  if (code.empty() || code.size() > 5 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const unsigned long status = std::stoul(std::string(code));
  if (status > 65535) return std::nullopt;
  ConnectResponse response;
  response.status = static_cast<std::uint16_t>(status);
  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? head.size() : end + 2;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = foundation::ascii_lowercase(foundation::trim_ascii_space(line.substr(0, colon)));
    const std::string value(foundation::trim_ascii_space(line.substr(colon + 1)));
    auto [it, inserted] = response.headers.emplace(name, value);
    if (!inserted) it->second += ", " + value;
  }
  return response;
}

std::optional<std::string_view> match_auth_scheme(std::string_view text, std::string_view word) {
  if (text.size() < word.size() || foundation::ascii_lowercase(text.substr(0, word.size())) != foundation::ascii_lowercase(word)) return std::nullopt;
  const std::string_view rest = text.substr(word.size());
  // The word ends the text or is followed by white space (Unicode White_Space).
  if (rest.empty() || foundation::leading_unicode_space(rest) > 0) return rest;
  return std::nullopt;
}

namespace {
std::vector<std::string_view> challenge_pieces(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto comma = value.find(',', start);
    pieces.push_back(foundation::trim_ascii_space(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}
}  // namespace

bool offers_basic(const std::optional<std::string>& challenge) {
  if (!challenge) return true;
  for (const auto piece : challenge_pieces(*challenge))
    if (match_auth_scheme(piece, "basic")) return true;
  return false;
}

NegotiateChallenge negotiate_challenge(const std::optional<std::string>& challenge) {
  if (!challenge) return {};
  for (const auto piece : challenge_pieces(*challenge)) {
    const auto rest = match_auth_scheme(piece, "negotiate");
    if (!rest) continue;
    const std::string_view token = foundation::trim_ascii_space(*rest);
    if (token.empty()) return {NegotiateChallenge::Kind::Bare, {}};
    // Proxies write the token in either alphabet, padded or not.
    if (auto decoded = foundation::base64_decode_lenient(token))
      return {NegotiateChallenge::Kind::Token, std::move(*decoded)};
    return {NegotiateChallenge::Kind::Bare, {}};
  }
  return {};
}

bool challenge_offers_basic(const ConnectOutcome& outcome, bool negotiate_enabled) {
  const auto* refused = std::get_if<AuthRequired>(&outcome);
  if (refused == nullptr) return false;
  const bool basic = offers_basic(refused->challenge);
  if (!basic || !negotiate_enabled) return basic;
  return negotiate_challenge(refused->challenge).kind == NegotiateChallenge::Kind::Absent;
}

std::expected<Head, std::string> read_head(int fd) {
  std::string buffer;
  char chunk[1024];
  for (;;) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) return std::unexpected("read failed: " + redact_text(quarn_proc::os_error_text(errno)));
    if (n == 0) return std::unexpected("connection closed before the head was complete");
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (const auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
      Head head;
      head.text = buffer.substr(0, end);
      head.rest.assign(buffer.begin() + static_cast<std::ptrdiff_t>(end + 4), buffer.end());
      return head;
    }
    if (buffer.size() > 65536) return std::unexpected("response head exceeded the cap");
  }
}

std::optional<std::pair<std::string, std::uint16_t>> parse_authority(std::string_view text) {
  std::string_view host, port;
  if (text.starts_with("[")) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (port.starts_with("+")) port.remove_prefix(1);
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned long number = 0;
  for (const char c : port) {
    number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 65535) return std::nullopt;
  }
  if (number < 1) return std::nullopt;
  if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '-' ||
               c == '.' || c == ':' || c == '_';
      }))
    return std::nullopt;
  return std::pair<std::string, std::uint16_t>(std::string(host), static_cast<std::uint16_t>(number));
}

std::string format_authority(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos && !host.starts_with("["))
    return "[" + std::string(host) + "]:" + std::to_string(port);
  return std::string(host) + ":" + std::to_string(port);
}

std::optional<ProxyCredential> lookup_os_store_credentials(std::string_view authority) {
  const std::string url = "http://" + std::string(authority);
  if (const char* forbid = std::getenv("VORNA_CLI_TEST_FORBID_REAL_KEYRING");
      forbid != nullptr && forbid[0] != '\0' && std::string_view(forbid) != "0") {
    const std::string error = proxy_core::kerberos::error_text({proxy_core::kerberos::ErrorKind::StoreRefused, {}});
    net_log("proxy: could not read stored credentials for " + redact_text(url) + ": " + redact_text(error));
    return std::nullopt;
  }
  // The desktop's store never reports a failure: a miss and a problem both
  // come back as no credential.
  // Bounded like the CONNECT exchange that waits on it: a locked keyring's
  // unlock prompt may never be answered.
  auto found = proxy_core::secret_service::lookup_proxy_credentials(
      url, std::chrono::steady_clock::now() + detail::store_lookup_limit());
  if (!found) return std::nullopt;
  return ProxyCredential{found->user, found->password};
}

std::string negotiate_failure_message(std::string_view error) {
  return "Negotiate handshake failed: " + redact_text(error);
}

ConnectOutcome connect_direct(std::string_view target) {
  const auto parsed = parse_authority(target);
  if (!parsed) return Failed{"unusable CONNECT target"};
  auto socket = connect_to(parsed->first, parsed->second, false);
  if (!socket) return Failed{socket.error()};
  return Connected{std::move(*socket), {}, false};
}

ConnectOutcome connect_through_proxy(const ProxyEndpoint& endpoint, std::string_view target,
                                     const NegotiateSource& negotiate, const CredentialSource& credentials) {
  std::optional<std::string> authorization;
  if (endpoint.user) authorization = basic_authorization(*endpoint.user, endpoint.password.value_or(""));
  int legs = 0;
  bool stored_tried = false;
  std::unique_ptr<NegotiateContext> context;
  for (;;) {
    auto socket = connect_to(endpoint.host, endpoint.port, true);
    if (!socket) return Failed{socket.error()};
    if (const auto armed = set_io_timeouts(socket->fd(), std::chrono::seconds(30)); !armed)
      return Failed{"could not arm the CONNECT timeout: " + redact_text(armed.error())};
    if (const auto sent = send_all(socket->fd(), build_connect_request(target, authorization)); !sent)
      return Failed{"writing CONNECT failed: " + redact_text(sent.error())};
    auto head = read_head(socket->fd());
    if (!head) return Failed{head.error()};
    const auto response = parse_connect_response(head->text);
    if (!response) return Failed{"proxy sent an unparseable CONNECT response"};
    if (response->status == 200) return Connected{std::move(*socket), std::move(head->rest), context != nullptr};
    shutdown(socket->fd(), SHUT_RDWR);
    // Some proxies answer a CONNECT whose credentials they refuse with 401
    // instead of 407; a CONNECT carries no other credentials, so it is the
    // same refusal.
    const bool refused_credentials = response->status == 401 && authorization;
    if (response->status != 407 && !refused_credentials)
      return Failed{"proxy CONNECT to " + std::string(target) + " failed with status " + std::to_string(response->status)};
    std::optional<std::string> challenge;
    if (const auto it = response->headers.find("proxy-authenticate"); it != response->headers.end()) challenge = it->second;
    const NegotiateChallenge offered = negotiate_challenge(challenge);
    if (offered.kind != NegotiateChallenge::Kind::Absent && negotiate.enabled()) {
      if (legs >= kMaxNegotiateLegs)
        return AuthRequired{"Negotiate handshake exceeded " + std::to_string(kMaxNegotiateLegs) + " legs", challenge};
      std::vector<std::uint8_t> token;
      if (offered.kind == NegotiateChallenge::Kind::Token && context) {
        auto next = context->step(offered.token);
        if (!next) return AuthRequired{negotiate_failure_message(next.error()), challenge};
        token = std::move(*next);
      } else {
        auto begun = negotiate.start("HTTP/" + endpoint.host);
        if (!begun) return AuthRequired{negotiate_failure_message(begun.error()), challenge};
        token = std::move(begun->first);
        context = std::move(begun->second);
      }
      authorization = "Negotiate " + foundation::base64_encode(token);
      ++legs;
      continue;
    }
    const AuthRequired refused{"proxy returned 407 with no Negotiate challenge", challenge};
    if (stored_tried || !offers_basic(challenge)) return refused;
    const auto stored = credentials.lookup(endpoint);
    if (!stored) return refused;
    std::string stored_authorization = basic_authorization(stored->user, stored->password);
    if (authorization && *authorization == stored_authorization) return refused;
    net_log("proxy: answering a Basic 407 with a stored credential");
    authorization = std::move(stored_authorization);
    stored_tried = true;
  }
}

ConnectOutcome retry_with_remembered_credentials(ConnectOutcome first, const ProxyEndpoint& endpoint,
                                                 std::string_view target, const NegotiateSource& negotiate,
                                                 const CredentialSource& credentials) {
  const auto* refused = std::get_if<AuthRequired>(&first);
  if (refused == nullptr) return first;
  const bool enabled = negotiate.enabled();
  const bool basic = offers_basic(refused->challenge);
  if (!basic || (enabled && negotiate_challenge(refused->challenge).kind != NegotiateChallenge::Kind::Absent))
    return first;
  auto remembered = proxy_auth::credentials_for_proxy(endpoint.host, endpoint.port);
  if (!remembered) return first;
  ProxyEndpoint with_credential{endpoint.host, endpoint.port, remembered->user, remembered->password};
  ConnectOutcome second = connect_through_proxy(with_credential, target, negotiate, credentials);
  zero(*with_credential.user);
  zero(*with_credential.password);
  if (std::holds_alternative<Failed>(second)) return second;
  if (auto* connected = std::get_if<Connected>(&second)) {
    if (!connected->negotiate_used) proxy_auth::mark_accepted(endpoint.host, endpoint.port, *remembered);
    return second;
  }
  proxy_auth::forget_rejected(endpoint.host, endpoint.port, *remembered);
  return first;
}

ConnectOutcome connect_via_proxy(const ProxyEndpoint& endpoint, std::string_view target,
                                 const NegotiateSource& negotiate, const CredentialSource& credentials) {
  return retry_with_remembered_credentials(connect_through_proxy(endpoint, target, negotiate, credentials), endpoint,
                                           target, negotiate, credentials);
}

}  // namespace proxy_tunnel


}  // namespace quarn_net
