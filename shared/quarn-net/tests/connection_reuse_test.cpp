#include <gtest/gtest.h>

#include <thread>

#include "quarn_net/download.hpp"
#include "quarn_net/net.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_testing/http_server.hpp"
#include "quarn_testing/tls.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_net {
namespace {

using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;
using Clock = std::chrono::steady_clock;

std::expected<std::uint64_t, NetError> wait_for(DownloadHandle& handle) {
  if (auto outcome = wait_download_chunk(handle, std::chrono::seconds(30))) return *outcome;
  ADD_FAILURE() << "the download did not finish";
  return std::unexpected(NetError{NetErrorKind::Message, "no outcome"});
}

class ConnectionReuse : public foundation_testing::TempDirTest {
 protected:
  HttpTestServer server;
  void SetUp() override {
    server.route("GET", "/small", [](const HttpRequest&) { return HttpResponse{.body = std::string(4096, 's')}; });
  }
};

TEST_F(ConnectionReuse, ManySmallDownloadsFromOneHostShareAHandfulOfConnections) {
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) {
    auto handle = download_to_file(server.url("/small"), temp / ("file-" + std::to_string(i)), false);
    ASSERT_TRUE(handle);
    const auto outcome = wait_for(*handle);
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_EQ(*outcome, 4096u);
  }
  EXPECT_EQ(server.request_count("/small"), static_cast<std::size_t>(kFiles));
  EXPECT_LE(server.accepted_connections(), 2u);

  // Requests of the other client kinds keep their own pools, each reused.
  const std::size_t before = server.accepted_connections();
  for (int i = 0; i < 20; ++i) {
    Request request;
    request.url = server.url("/small");
    auto response = send(request);
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_EQ(response->body.size(), 4096u);
  }
  EXPECT_LE(server.accepted_connections() - before, 2u);
}

TEST_F(ConnectionReuse, HttpsDownloadsReuseTheirConnection) {
  std::filesystem::create_directory(temp / "tls");
  const auto cert = quarn_testing::make_test_certificate(temp / "tls");
  ::setenv("NODE_EXTRA_CA_CERTS", cert.certificate_file.c_str(), 1);
  HttpTestServer secure(quarn_testing::HttpServerOptions{.tls = quarn_testing::TlsFiles{cert.certificate_file.string(), cert.key_file.string()}});
  secure.route("GET", "/small", [](const HttpRequest&) { return HttpResponse{.body = std::string(4096, 't')}; });
  for (int i = 0; i < 30; ++i) {
    auto handle = download_to_file(secure.url("/small"), temp / ("tls-" + std::to_string(i)), true);
    ASSERT_TRUE(handle);
    const auto outcome = wait_for(*handle);
    ASSERT_TRUE(outcome) << outcome.error().message;
  }
  EXPECT_EQ(secure.request_count("/small"), 30u);
  EXPECT_LE(secure.accepted_connections(), 2u);
}

TEST_F(ConnectionReuse, ParallelDownloadsEachGetAConnectionAndGiveItBack) {
  constexpr int kRounds = 10, kParallel = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<DownloadHandle> handles;
    for (int i = 0; i < kParallel; ++i) {
      auto handle = download_to_file(server.url("/small"), temp / ("p-" + std::to_string(round) + "-" + std::to_string(i)), false);
      ASSERT_TRUE(handle);
      handles.push_back(std::move(*handle));
    }
    for (auto& handle : handles) ASSERT_EQ(wait_for(handle).value_or(0), 4096u);
  }
  EXPECT_EQ(server.request_count("/small"), static_cast<std::size_t>(kRounds * kParallel));
  EXPECT_LE(server.accepted_connections(), static_cast<std::size_t>(2 * kParallel));
}

TEST_F(ConnectionReuse, AServerThatClosesAKeptConnectionIsAskedAgainOnAFreshOne) {
  // Every answer ends its connection without saying so: the next request
  // finds the kept connection dead and must go out on a new one.
  server.route("GET", "/closing", [](const HttpRequest&) {
    return HttpResponse{.body = std::string(10000, 'c'), .close_after_answer = true};
  });
  for (int i = 0; i < 5; ++i) {
    auto handle = download_to_file(server.url("/closing"), temp / ("c-" + std::to_string(i)), false);
    ASSERT_TRUE(handle);
    const auto outcome = wait_for(*handle);
    ASSERT_TRUE(outcome) << i << ": " << outcome.error().message;
    EXPECT_EQ(*outcome, 10000u);
    EXPECT_EQ(foundation_testing::read_file(temp / ("c-" + std::to_string(i))), std::string(10000, 'c'));
  }
  EXPECT_EQ(server.request_count("/closing"), 5u);
  EXPECT_EQ(server.accepted_connections(), 5u);
}

TEST_F(ConnectionReuse, AConnectionThatDiesAfterTheRequestWentOutIsRetriedOnceOnAFreshOne) {
  // The first request on the kept connection is read and then dropped
  // unanswered: the client sends it again, once, on a new connection.
  std::atomic<int> calls{0};
  server.route("GET", "/flaky", [&calls](const HttpRequest&) {
    const int call = calls.fetch_add(1);
    if (call == 1) return HttpResponse{.drop_connection = true};
    return HttpResponse{.body = "fine"};
  });
  for (int i = 0; i < 2; ++i) {
    auto handle = download_to_file(server.url("/flaky"), temp / ("f-" + std::to_string(i)), false);
    ASSERT_TRUE(handle);
    const auto outcome = wait_for(*handle);
    ASSERT_TRUE(outcome) << i << ": " << outcome.error().message;
    EXPECT_EQ(foundation_testing::read_file(temp / ("f-" + std::to_string(i))), "fine");
  }
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(server.accepted_connections(), 2u);

  // A fresh connection that dies is a failure, never retried without end.
  server.route("GET", "/dead", [](const HttpRequest&) { return HttpResponse{.drop_connection = true}; });
  HttpTestServer other;
  other.route("GET", "/dead", [](const HttpRequest&) { return HttpResponse{.drop_connection = true}; });
  auto handle = download_to_file(other.url("/dead"), temp / "dead", false);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(wait_for(*handle));
  EXPECT_LE(other.request_count("/dead"), 2u);
  EXPECT_FALSE(std::filesystem::exists(temp / "dead"));
}

}  // namespace
}  // namespace quarn_net
