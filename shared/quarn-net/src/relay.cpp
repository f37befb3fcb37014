#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "log.hpp"
#include "foundation/ascii.hpp"
#include "foundation/base64.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_net/proxy_tunnel.hpp"
#include "quarn_proc/thread_name.hpp"
#include "quarn_store/encoding.hpp"
#include "tunnel_io.hpp"

namespace quarn_net {
namespace {

constexpr const char* kRelayUser = "quarn-zeph";

struct RelayState {
  std::string expected_authorization;
  KerberosNegotiator negotiate;
  CachedCredentialStore credentials;
  std::atomic<unsigned> active_tunnels{0};
  std::atomic<unsigned> pending_connections{0};
};

// Holds one of the two counters for as long as it lives.
class Slot {
 public:
  Slot(std::shared_ptr<RelayState> state, std::atomic<unsigned>& counter) : state_(std::move(state)), counter_(&counter) {
    counter_->fetch_add(1);
  }
  Slot(Slot&& other) noexcept : state_(std::move(other.state_)), counter_(std::exchange(other.counter_, nullptr)) {}
  ~Slot() {
    if (counter_ != nullptr) counter_->fetch_sub(1);
  }

 private:
  std::shared_ptr<RelayState> state_;
  std::atomic<unsigned>* counter_;
};

std::mutex start_mutex;
std::atomic<const std::string*> relay_url{nullptr};
std::atomic<bool> start_warned{false};

void start_thread(const char* name, std::function<void()> body) {
  std::thread([name, body = std::move(body)] {
    quarn_proc::set_thread_name(name);
    body();
  }).detach();
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

void reply_status(int fd, std::string_view status) {
  (void)send_all(fd, "HTTP/1.1 " + std::string(status) + "\r\n\r\n");
  shutdown(fd, SHUT_RDWR);
}

bool is_loopback(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

// The tunnel's shared clock of the last byte carried in either direction.
struct TunnelActivity {
  std::atomic<std::int64_t> last_ms{0};
  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

void pump_with_idle_limit(int from, int to, const std::shared_ptr<TunnelActivity>& activity) {
  char buffer[8192];
  const auto limit = detail::tunnel_idle_limit().count();
  for (;;) {
    pollfd waiting{from, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(limit, 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      if (TunnelActivity::now_ms() - activity->last_ms.load() >= limit) break;
      continue;
    }
    ssize_t n;
    do n = recv(from, buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    activity->last_ms.store(TunnelActivity::now_ms());
    if (!send_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
  }
  shutdown(to, SHUT_WR);
  shutdown(from, SHUT_RD);
  close(to);
  close(from);
}

void handle_client(Socket client, std::shared_ptr<RelayState> state, Slot pending) {
  (void)set_io_timeouts(client.fd(), std::chrono::seconds(5));
  auto head = proxy_tunnel::read_head(client.fd());
  if (!head) return;
  std::optional<std::string_view> authorization;
  std::string_view text = head->text;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto end = text.find("\r\n", at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && foundation::ascii_iequals(trim(line.substr(0, colon)), "proxy-authorization")) {
      authorization = trim(line.substr(colon + 1));
      break;
    }
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  if (!authorization || !constant_time_equal(*authorization, state->expected_authorization)) {
    net_log("proxy: refused a loopback CONNECT with no valid relay token");
    reply_status(client.fd(), "403 Forbidden");
    return;
  }
  if (state->active_tunnels.load() > 63) {
    reply_status(client.fd(), "503 Service Unavailable");
    return;
  }
  Slot active(state, state->active_tunnels);
  { Slot released = std::move(pending); }
  (void)set_io_timeouts(client.fd(), std::chrono::seconds(30));

  const std::string_view request_line = text.substr(0, text.find("\r\n"));
  const auto space = request_line.find(' ');
  std::optional<std::string> target;
  if (space != std::string_view::npos && space == 7 && foundation::ascii_iequals(request_line.substr(0, 7), "CONNECT")) {
    std::string_view raw = request_line.substr(space + 1);
    raw = raw.substr(0, raw.find(' '));
    if (const auto parsed = proxy_tunnel::parse_authority(raw))
      target = proxy_tunnel::format_authority(parsed->first, parsed->second);
  }
  if (!target) {
    reply_status(client.fd(), "400 Bad Request");
    return;
  }

  const TunnelRoute route = tunnel_upstream_for_host(*target);
  ConnectOutcome outcome = Failed{"the resolved proxy cannot carry a CONNECT tunnel"};
  switch (route.kind) {
    case TunnelRouteKind::Direct: outcome = proxy_tunnel::connect_direct(*target); break;
    case TunnelRouteKind::Proxy:
      outcome = proxy_tunnel::connect_via_proxy(*route.endpoint, *target, state->negotiate, state->credentials);
      break;
    case TunnelRouteKind::DiscoveredProxy:
      outcome = proxy_tunnel::connect_via_proxy(*route.endpoint, *target, DiscoveredProxyNegotiator(), NoCredentials());
      break;
    case TunnelRouteKind::Unsupported: break;
  }
  if (const auto* failed = std::get_if<Failed>(&outcome)) {
    net_log("proxy: tunnel failed: " + failed->message);
    reply_status(client.fd(), "502 Bad Gateway");
    return;
  }
  if (const auto* refused = std::get_if<AuthRequired>(&outcome)) {
    net_log("proxy: tunnel failed: " + refused->message);
    std::string reply = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    if (refused->challenge) {
      const std::string_view challenge = trim(*refused->challenge);
      const bool clean = std::none_of(challenge.begin(), challenge.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 32 || u == 127;
      });
      if (!challenge.empty() && challenge.size() <= 2048 && clean)
        reply += "Proxy-Authenticate: " + std::string(challenge) + "\r\n";
    }
    reply += "\r\n";
    (void)send_all(client.fd(), reply);
    shutdown(client.fd(), SHUT_RDWR);
    return;
  }
  auto& connected = std::get<Connected>(outcome);
  Socket upstream = std::move(connected.socket);
  (void)set_io_timeouts(client.fd(), std::chrono::milliseconds(0));
  (void)set_io_timeouts(upstream.fd(), std::chrono::milliseconds(0));
  const std::string_view early_from_upstream(reinterpret_cast<const char*>(connected.read_ahead.data()),
                                             connected.read_ahead.size());
  const std::string_view early_from_client(reinterpret_cast<const char*>(head->rest.data()), head->rest.size());
  if (!send_all(client.fd(), "HTTP/1.1 200 Connection Established\r\n\r\n") ||
      (!early_from_upstream.empty() && !send_all(client.fd(), early_from_upstream)) ||
      (!early_from_client.empty() && !send_all(upstream.fd(), early_from_client)))
    return;
  const int client_copy = dup(client.fd());
  const int upstream_copy = dup(upstream.fd());
  if (client_copy < 0 || upstream_copy < 0) {
    if (client_copy >= 0) close(client_copy);
    if (upstream_copy >= 0) close(upstream_copy);
    return;
  }
  auto activity = std::make_shared<TunnelActivity>();
  activity->last_ms.store(TunnelActivity::now_ms());
  try {
    start_thread("quarn-proxy-pump", [client_copy, upstream_fd = upstream.fd(), activity] {
      pump_with_idle_limit(client_copy, upstream_fd, activity);
    });
  } catch (const std::system_error&) {
    // `upstream` still owns its socket here and closes it on return.
    close(client_copy);
    close(upstream_copy);
    return;
  }
  (void)upstream.release();  // the pump thread closes it now
  pump_with_idle_limit(upstream_copy, client.release(), activity);
}

void accept_loop(Socket listener, std::shared_ptr<RelayState> state) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    Socket client(fd);
    if (!is_loopback(peer)) continue;
    if (state->pending_connections.load() > 255) {
      reply_status(client.fd(), "503 Service Unavailable");
      continue;
    }
    Slot pending(state, state->pending_connections);
    auto shared_client = std::make_shared<Socket>(std::move(client));
    auto shared_slot = std::make_shared<Slot>(std::move(pending));
    try {
      start_thread("quarn-proxy-conn", [shared_client, state, shared_slot] {
        handle_client(std::move(*shared_client), state, std::move(*shared_slot));
      });
    } catch (const std::system_error&) {
    }
  }
}

}  // namespace

namespace proxy_tunnel {

void pump(int from, int to) {
  auto activity = std::make_shared<TunnelActivity>();
  activity->last_ms.store(TunnelActivity::now_ms());
  pump_with_idle_limit(from, to, activity);
}

std::optional<std::string> relay_proxy_url() {
  if (const std::string* url = relay_url.load()) return *url;
  std::lock_guard lock(start_mutex);
  if (const std::string* url = relay_url.load()) return *url;
  auto fail = [] {
    if (!start_warned.exchange(true))
      net_log("proxy: WARN could not start the CONNECT relay \u2014 proxy auth stays Basic-only until one starts");
    return std::optional<std::string>();
  };
  auto state = std::make_shared<RelayState>();
  const auto random = quarn_store::random_bytes(32);
  if (!random) return fail();
  const std::string token = foundation::base64url_encode(*random);
  const std::string pair = std::string(kRelayUser) + ":" + token;
  state->expected_authorization = "Basic " + foundation::base64_encode(pair);
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener.fd(), 128) != 0 ||
      getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail();
  const int port = ntohs(address.sin_port);
  auto shared_listener = std::make_shared<Socket>(std::move(listener));
  try {
    start_thread("quarn-proxy-relay", [shared_listener, state] { accept_loop(std::move(*shared_listener), state); });
  } catch (const std::system_error&) {
    return fail();
  }
  net_log("proxy: CONNECT relay listening on loopback");
  relay_url.store(new std::string("http://" + std::string(kRelayUser) + ":" + token + "@127.0.0.1:" + std::to_string(port)));
  return *relay_url.load();
}

}  // namespace proxy_tunnel

}  // namespace quarn_net
