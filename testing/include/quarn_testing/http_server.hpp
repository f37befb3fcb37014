#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn_testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  HttpHeaders headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;  // Content-Length is added unless already present
  std::string body;
  // Waits this long before the status line is sent.
  std::chrono::milliseconds delay{0};
  // Sends the head and this many body bytes, then closes the connection.
  std::optional<std::size_t> close_after_body_bytes;
  // Sends the head and this many body bytes, then stalls (until the server stops).
  std::optional<std::size_t> stall_after_body_bytes;
  // Closes the connection without answering at all.
  bool drop_connection = false;
  // Sends the whole answer, then closes the connection without having said
  // so, as a server does that ends an idle kept-alive connection.
  bool close_after_answer = false;
  // Sends the body in steps of `bytes`, waiting `interval` before each one.
  struct Trickle {
    std::size_t bytes = 1;
    std::chrono::milliseconds interval{100};
  };
  std::optional<Trickle> trickle;
  // Sent instead of `body` when set: lets many answers share one large body.
  std::shared_ptr<const std::string> shared_body;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Answers `request` with `body`, honouring a single "Range: bytes=a-b" (206
// with Content-Range, or 416 when it starts past the end).
HttpResponse serve_bytes(const HttpRequest& request, std::string body, HttpHeaders extra = {});

struct TlsFiles {
  std::string certificate_file;  // PEM
  std::string key_file;          // PEM
};

struct HttpServerOptions {
  std::string bind_address = "127.0.0.1";  // any loopback address, such as 127.0.0.2
  std::optional<TlsFiles> tls;             // serve https with this certificate
};

// A small HTTP/1.1 server on 127.0.0.1 and a port of its own, for network
// tests. Keeps connections alive; one thread per connection.
class HttpTestServer {
 public:
  HttpTestServer();
  explicit HttpTestServer(HttpServerOptions options);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Exact path match (query ignored); later routes for the same path replace
  // earlier ones. Unrouted requests get 404.
  void route(std::string method, std::string path, HttpHandler handler);
  void fallback(HttpHandler handler);

  std::uint16_t port() const;
  std::string url(std::string_view path = "/") const;  // http(s)://<bind address>:port/path

  std::vector<HttpRequest> requests() const;  // every request so far, in order
  std::size_t request_count(std::string_view path) const;
  std::size_t accepted_connections() const;  // connections accepted so far

  void stop();  // closes every connection; also done by the destructor

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quarn_testing
