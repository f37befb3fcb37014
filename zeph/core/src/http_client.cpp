#include "zeph/http_client.hpp"

#include "foundation/panic.hpp"
#include "zeph/app.hpp"

namespace zeph::http_client {
namespace {

zeph_scheduler::Async<SendResult> no_client() {
  co_return std::unexpected(HttpError{kNoHttpClient});
}

}  // namespace

bool ResponseFuture::poll_ready(const zeph_scheduler::Waker& waker) {
  if (ready_) return true;
  if (completed_) foundation::fatal("HTTP response future polled after it completed");
  ready_ = future_.poll(waker);
  return ready_.has_value();
}

SendResult ResponseFuture::take() {
  if (!ready_) foundation::fatal("HTTP response future taken before it completed");
  completed_ = true;
  SendResult result = std::move(*ready_);
  ready_.reset();
  return result;
}

std::optional<SendResult> ResponseFuture::poll(const zeph_scheduler::Waker& waker) {
  if (!poll_ready(waker)) return std::nullopt;
  return take();
}

ResponseFuture NullHttpClient::send(Request) { return ResponseFuture(no_client()); }

}  // namespace zeph::http_client

namespace zeph::app {

void App::set_http_client(std::shared_ptr<http_client::HttpClient> client) {
  http_client_ = client ? std::move(client) : std::make_shared<http_client::NullHttpClient>();
}

}  // namespace zeph::app
