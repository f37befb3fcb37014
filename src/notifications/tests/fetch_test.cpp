#include <gtest/gtest.h>

#include <string>

#include "quarn_net/seam.hpp"
#include "quarn_testing/http_server.hpp"
#include "quarn_zeph/notifications.hpp"

namespace quarn_zeph::notifications {
namespace {

using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;

quarn_testing::HttpTestServer* current_server = nullptr;

// A stand-in gateway; the session's own token is installed too, and must
// not be the one that is sent.
class FetchWithGatewayToken : public ::testing::Test {
 protected:
  void SetUp() override {
    current_server = &server;
    quarn_net::seam::install(
        {.gateway_base = [] { return std::expected<std::string, std::string>(current_server->url("/gw")); },
         .gateway_token = [] { return std::expected<std::string, std::string>("session"); }});
  }
  quarn_testing::HttpTestServer server;
};

TEST_F(FetchWithGatewayToken, SendsTheGivenTokenAndKeepsTheBody) {
  server.route("GET", "/gw/notifications", [](const HttpRequest& request) {
    return HttpResponse{.body = "feed for " + request.header("Authorization").value_or("nobody")};
  });
  quarn_net::gateway::GatewayRequest request;
  request.path = "/notifications";
  const auto body = fetch_with_gateway_token(request, "given-token");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(std::string(body->begin(), body->end()), "feed for Bearer given-token");
}

TEST_F(FetchWithGatewayToken, NothingForAnAnswerOutsideTwoHundreds) {
  for (const int status : {300, 404, 500}) {
    server.route("GET", "/gw/n", [status](const HttpRequest&) { return HttpResponse{.status = status, .body = "x"}; });
    quarn_net::gateway::GatewayRequest request;
    request.path = "n";
    EXPECT_FALSE(fetch_with_gateway_token(request, "t").has_value()) << status;
  }
}

}  // namespace
}  // namespace quarn_zeph::notifications
