#pragma once

// The framework's one way to fetch over HTTP. It carries no HTTP code of its
// own: the application object holds a client behind this interface, the null
// client until the program installs a real one, so that a fetch made without
// one fails with a clear message instead of crashing or waiting for ever.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zeph_scheduler/async.hpp"

namespace zeph::http_client {

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::string body;
};

// A failed fetch, reported like any other failure of the caller's.
struct HttpError {
  std::string message;
};

using SendResult = std::expected<Response, HttpError>;

// The owned future of one request. It completes once; polling it again after
// that is a programming error. It is also a leaf: a coroutine awaits it with
// `co_await zeph_scheduler::LeafAwaiter<ResponseFuture>(future)`.
class ResponseFuture {
 public:
  explicit ResponseFuture(zeph_scheduler::Async<SendResult> work) : future_(std::move(work)) {}

  // The result once the request is done; nothing while it is pending.
  std::optional<SendResult> poll(const zeph_scheduler::Waker& waker);

  bool poll_ready(const zeph_scheduler::Waker& waker);
  SendResult take();

 private:
  zeph_scheduler::Future<SendResult> future_;
  std::optional<SendResult> ready_;
  bool completed_ = false;
};

// The interface the application's hook holds: one operation.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual ResponseFuture send(Request request) = 0;
};

inline constexpr const char* kNoHttpClient = "No HttpClient available";

// The client the application starts with: every request fails on its first
// poll with "No HttpClient available", never pending.
class NullHttpClient final : public HttpClient {
 public:
  ResponseFuture send(Request request) override;
};

}  // namespace zeph::http_client
