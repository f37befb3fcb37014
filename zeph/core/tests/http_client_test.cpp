#include "zeph/http_client.hpp"

#include <gtest/gtest.h>

#include "test_platform.hpp"
#include "zeph/app.hpp"

namespace zeph::http_client {
namespace {

TEST(NullHttpClient, EachFetchFailsOnItsFirstPoll) {
  NullHttpClient client;
  ResponseFuture first = client.send({.url = "https://example.invalid/a"});
  ResponseFuture second = client.send({.url = "https://example.invalid/b"});

  // Never pending: the first poll answers, each future on its own.
  const std::optional<SendResult> second_result = second.poll(zeph_scheduler::Waker());
  ASSERT_TRUE(second_result.has_value());
  ASSERT_FALSE(second_result->has_value());
  EXPECT_EQ(second_result->error().message, "No HttpClient available");

  const std::optional<SendResult> first_result = first.poll(zeph_scheduler::Waker());
  ASSERT_TRUE(first_result.has_value());
  ASSERT_FALSE(first_result->has_value());
  EXPECT_EQ(first_result->error().message, "No HttpClient available");
}

TEST(NullHttpClient, AwaitedFromACoroutine) {
  auto fetch = []() -> zeph_scheduler::Async<std::string> {
    ResponseFuture future = NullHttpClient().send({});
    SendResult result = co_await zeph_scheduler::LeafAwaiter<ResponseFuture>(future);
    co_return result ? std::string("ok") : result.error().message;
  };
  zeph_scheduler::Future<std::string> future(fetch());
  EXPECT_EQ(future.poll(zeph_scheduler::Waker()), "No HttpClient available");
}

TEST(NullHttpClientDeathTest, PollingAfterCompletionStops) {
  EXPECT_DEATH(
      {
        ResponseFuture future = NullHttpClient().send({});
        (void)future.poll(zeph_scheduler::Waker());
        (void)future.poll(zeph_scheduler::Waker());
      },
      "HTTP response future polled after it completed");
}

// A client that answers every request with its URL.
class EchoClient final : public HttpClient {
 public:
  ResponseFuture send(Request request) override {
    return ResponseFuture([](std::string url) -> zeph_scheduler::Async<SendResult> {
      co_return Response{.status = 200, .headers = {}, .body = std::move(url)};
    }(std::move(request.url)));
  }
};

TEST(AppHttpClient, StartsWithTheNullClientAndTakesAnInstalledOne) {
  auto platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<app::AppCell> cell = app::App::create(platform);
  cell->update([](app::App& app) {
    ASSERT_NE(std::dynamic_pointer_cast<NullHttpClient>(app.http_client()), nullptr);
    auto before = app.http_client()->send({.url = "https://example.invalid/x"}).poll(zeph_scheduler::Waker());
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->error().message, "No HttpClient available");

    app.set_http_client(std::make_shared<EchoClient>());
    auto after = app.http_client()->send({.url = "https://example.invalid/x"}).poll(zeph_scheduler::Waker());
    ASSERT_TRUE(after.has_value() && after->has_value());
    EXPECT_EQ((*after)->status, 200);
    EXPECT_EQ((*after)->body, "https://example.invalid/x");

    app.set_http_client(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<NullHttpClient>(app.http_client()), nullptr);
  });
}

}  // namespace
}  // namespace zeph::http_client
