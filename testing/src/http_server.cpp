#include "quarn_testing/http_server.hpp"

#include <arpa/inet.h>
#include <signal.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "foundation/ascii.hpp"

namespace quarn_testing {
namespace {

using foundation::ascii_iequals;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

HttpResponse serve_bytes(const HttpRequest& request, std::string body, HttpHeaders extra) {
  HttpResponse response;
  response.headers = std::move(extra);
  response.headers.emplace_back("Accept-Ranges", "bytes");
  const auto range = request.header("Range");
  std::size_t first = 0, last = 0;
  if (range && std::sscanf(range->c_str(), "bytes=%zu-%zu", &first, &last) >= 1) {
    if (range->back() == '-') last = body.empty() ? 0 : body.size() - 1;
    if (first >= body.size()) {
      response.status = 416;
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
      return response;
    }
    last = std::min(last, body.size() - 1);
    response.status = 206;
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                       "/" + std::to_string(body.size()));
    response.body = body.substr(first, last - first + 1);
    return response;
  }
  response.body = std::move(body);
  return response;
}

struct HttpTestServer::State {
  HttpServerOptions options;
  SSL_CTX* tls = nullptr;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;
  std::map<std::pair<std::string, std::string>, HttpHandler> routes;
  HttpHandler fallback;
  std::vector<HttpRequest> requests;
  std::set<int> open_fds;
  std::vector<std::thread> connections;
  std::size_t accepted = 0;

  // Waits `how_long` unless the server stops first; true when it stopped.
  bool wait_or_stop(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex);
    return stopped_cv.wait_for(lock, how_long, [&] { return stopped; });
  }

  HttpHandler handler_for(const HttpRequest& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    if (auto it = routes.find({request.method, request.path}); it != routes.end()) return it->second;
    return fallback;
  }

  void serve(int fd);
};

void HttpTestServer::State::serve(int fd) {
  std::string buffer;
  char chunk[16384];
  SSL* ssl = nullptr;
  struct SslGuard {
    SSL*& ssl;
    ~SslGuard() {
      if (ssl != nullptr) SSL_free(ssl);
    }
  } guard{ssl};
  if (tls != nullptr) {
    ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) return;
  }
  auto fill = [&]() {
    const ssize_t n = ssl != nullptr ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  auto send_all = [&](std::string_view data) {
    if (ssl == nullptr) return quarn_testing::send_all(fd, data);
    while (!data.empty()) {
      const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  while (true) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    HttpRequest request;
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return;
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    while (line_end != std::string::npos && line_end < head.size()) {
      const auto next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      line_end = next;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    std::size_t content_length = 0;
    if (auto length = request.header("Content-Length")) content_length = std::stoul(*length);
    while (buffer.size() < content_length) {
      if (!fill()) return;
    }
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);

    const HttpHandler handler = handler_for(request);
    HttpResponse response = handler ? handler(request) : HttpResponse{.status = 404, .body = "not found"};
    if (response.delay.count() > 0 && wait_or_stop(response.delay)) return;
    if (response.drop_connection) return;

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) + "\r\n";
    bool has_length = false;
    for (const auto& [key, value] : response.headers) {
      has_length = has_length || ascii_iequals(key, "Content-Length");
      out += key + ": " + value + "\r\n";
    }
    if (!has_length)
      out += "Content-Length: " + std::to_string(response.shared_body ? response.shared_body->size() : response.body.size()) + "\r\n";
    out += "\r\n";
    const bool head_only = request.method == "HEAD";
    const auto cut = response.close_after_body_bytes ? response.close_after_body_bytes : response.stall_after_body_bytes;
    std::string_view body = head_only ? std::string_view{} : response.shared_body ? std::string_view(*response.shared_body) : std::string_view(response.body);
    if (cut) body = body.substr(0, std::min(*cut, body.size()));
    if (response.trickle) {
      if (!send_all(out)) return;
      const std::size_t step = std::max<std::size_t>(response.trickle->bytes, 1);
      for (std::size_t sent = 0; sent < body.size(); sent += step) {
        if (wait_or_stop(response.trickle->interval) || !send_all(body.substr(sent, step))) return;
      }
    } else if (!send_all(out) || !send_all(body)) {
      return;
    }
    if (response.close_after_body_bytes || response.close_after_answer) return;
    if (response.stall_after_body_bytes) {
      wait_or_stop(std::chrono::hours(1));
      return;
    }
    if (auto connection = request.header("Connection"); connection && ascii_iequals(*connection, "close")) return;
  }
}

HttpTestServer::HttpTestServer() : HttpTestServer(HttpServerOptions{}) {}

HttpTestServer::HttpTestServer(HttpServerOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (state_->options.tls) {
    // OpenSSL writes with write(2): a client that hangs up must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    state_->tls = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(state_->tls, state_->options.tls->certificate_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(state_->tls, state_->options.tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("the test certificate or key cannot be loaded");
  }
  state_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state_->listen_fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, state_->options.bind_address.c_str(), &address.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + state_->options.bind_address);
  socklen_t length = sizeof address;
  if (::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listen_fd, 64) != 0 ||
      ::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind");
  }
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([state = state_.get()] {
    while (true) {
      const int fd = ::accept4(state->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(state->mutex);
      if (state->stopped) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) continue;
      // The head and the body go out in separate writes: without this the
      // body's last segment waits for the client's delayed acknowledgement,
      // adding tens of milliseconds to every small answer.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      state->open_fds.insert(fd);
      ++state->accepted;
      state->connections.emplace_back([state, fd] {
        state->serve(fd);
        std::lock_guard inner(state->mutex);
        if (state->open_fds.erase(fd) > 0) ::close(fd);
      });
    }
  });
}

HttpTestServer::~HttpTestServer() { stop(); }

void HttpTestServer::stop() {
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    ::shutdown(state_->listen_fd, SHUT_RDWR);
    for (int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  state_->stopped_cv.notify_all();
  state_->acceptor.join();
  {
    std::lock_guard lock(state_->mutex);
    connections.swap(state_->connections);
  }
  for (auto& thread : connections) thread.join();
  ::close(state_->listen_fd);
  if (state_->tls != nullptr) SSL_CTX_free(state_->tls);
}

void HttpTestServer::route(std::string method, std::string path, HttpHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpTestServer::fallback(HttpHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(handler);
}

std::uint16_t HttpTestServer::port() const { return state_->port; }

std::string HttpTestServer::url(std::string_view path) const {
  return std::string(state_->options.tls ? "https://" : "http://") + state_->options.bind_address + ":" +
         std::to_string(state_->port) + std::string(path);
}

std::vector<HttpRequest> HttpTestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t HttpTestServer::request_count(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                [&](const HttpRequest& r) { return r.path == path; }));
}

std::size_t HttpTestServer::accepted_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

}  // namespace quarn_testing
