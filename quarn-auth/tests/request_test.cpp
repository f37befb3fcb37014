#include <gtest/gtest.h>

#include "quarn_auth/channel.hpp"
#include "quarn_auth/request.hpp"
#include "quarn_cloud_config/urls.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/http_server.hpp"

using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;
namespace channel = quarn_auth::channel;

TEST(AuthRequest, StatusIsTheCallersToJudgeAndTransportFailuresAreNamed) {
  HttpTestServer server;
  server.route("POST", "/x", [](const HttpRequest& r) { return HttpResponse{500, {}, "oops:" + r.body}; });
  auto response = quarn_auth::send_auth_request("POST", server.url("/x"), {{"Content-Type", "text/plain"}}, "hi");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "oops:hi");
  EXPECT_EQ(server.requests()[0].header("Content-Type"), std::optional<std::string>("text/plain"));

  std::string url = server.url("/x");
  server.stop();
  auto refused = quarn_auth::send_auth_request("GET", url, {}, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "network request failed");
  ASSERT_EQ(refused.error().causes.size(), 1u);

  EXPECT_TRUE(quarn_auth::is_network_failure("sign-in: network request failed while waiting"));
  EXPECT_FALSE(quarn_auth::is_network_failure("Network request failed"));
}

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn_cloud_config::set_cloud_config({"production", std::nullopt, "http://127.0.0.1:" + std::to_string(server.port())});
  }
  void answer(int status, std::string body) {
    server.fallback([status, body](const HttpRequest&) { return HttpResponse{status, {}, body}; });
  }
  HttpTestServer server;
};

TEST_F(Profile, ReadsTheSignedInUser) {
  answer(200, R"({"foreign_key":"K","name":"Ann","primary_org":7})");
  auto profile = channel::fetch_user_profile("tok");
  ASSERT_TRUE(profile.has_value()) << profile.error().text();
  EXPECT_EQ(profile->foreign_key, "K");
  EXPECT_EQ(profile->name, "Ann");
  EXPECT_EQ(profile->email, "");
  EXPECT_EQ(profile->primary_org, "");
  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.target, "/api/users/me");
  EXPECT_EQ(sent.header("Authorization"), std::optional<std::string>("Bearer tok"));
  EXPECT_EQ(sent.header("Content-Type"), std::optional<std::string>("application/json"));

  struct Case {
    int status;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {401, "{}", "failed to fetch the user profile (HTTP 401)"},
      {200, R"({"foreign_key":""})", "the user profile response was invalid"},
      {200, R"({"foreign_key":5})", "the user profile response was invalid"},
      {200, R"({"name":"x"})", "the user profile response was invalid"},
      {200, "\xff\xfe", "the user profile response was invalid"},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto failed = channel::fetch_user_profile("tok");
    ASSERT_FALSE(failed.has_value()) << c.body;
    EXPECT_EQ(failed.error().text(), c.error);
  }
}

TEST_F(Profile, OrganizationLists) {
  answer(200, R"({"orgs": {}})");
  EXPECT_EQ(channel::fetch_organizations("t").error().text(), "the organizations response had no `orgs` array");
  answer(200, "nope");
  EXPECT_EQ(channel::fetch_corvane_organizations("t").error().text(),
            "the corvane-organizations response was not valid JSON");
  answer(503, "");
  EXPECT_EQ(channel::fetch_corvane_organizations("t").error().text(), "failed to fetch the corvane-organizations list (HTTP 503)");
  answer(200, R"({"orgs": []})");
  EXPECT_TRUE(channel::fetch_organizations("t")->empty());
  EXPECT_EQ(server.requests().back().target, "/api/users/me?include=orgs");

  answer(200, R"({"orgs": [{"id": 7, "foreign_key": "f"}, 3, {"id": "a", "org_identifier": "b", "foreign_key": "c"}]})");
  auto orgs = channel::fetch_corvane_organizations("t");
  ASSERT_TRUE(orgs.has_value());
  ASSERT_EQ(orgs->size(), 3u);
  EXPECT_EQ((*orgs)[0], (channel::CorvaneOrganization{"", "", "f"}));
  EXPECT_EQ((*orgs)[1], (channel::CorvaneOrganization{}));
  EXPECT_EQ(channel::organization_foreign_key("b", *orgs), std::optional<std::string>("c"));
  std::vector<channel::CorvaneOrganization> shadowed = {{"x", "", ""}, {"x", "", "y"}};
  EXPECT_EQ(channel::organization_foreign_key("x", shadowed), std::nullopt) << "an earlier match with no key wins";
  EXPECT_EQ(channel::organization_foreign_key("zzz", *orgs), std::nullopt);
}
