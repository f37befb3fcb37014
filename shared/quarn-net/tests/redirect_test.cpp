#include <gtest/gtest.h>

#include "client.hpp"
#include "quarn_net/net.hpp"
#include "redirect.hpp"

namespace quarn_net {
namespace {

std::vector<ParsedUrl> chain(std::initializer_list<const char*> urls) {
  std::vector<ParsedUrl> parsed;
  for (const char* url : urls) parsed.push_back(*parse_url(url));
  return parsed;
}

std::string outcome(const RedirectPolicy& policy, const std::vector<ParsedUrl>& visited, const char* next) {
  const auto decision = decide_redirect(policy, visited, *parse_url(next));
  switch (decision.action) {
    case RedirectDecision::Action::Follow: return "follow";
    case RedirectDecision::Action::Stop: return "stop";
    case RedirectDecision::Action::Refuse: return decision.text;
  }
  return "";
}

std::vector<ParsedUrl> https_chain(std::size_t length) {
  std::vector<ParsedUrl> visited;
  for (std::size_t i = 0; i < length; ++i) visited.push_back(*parse_url("https://a.example/" + std::to_string(i)));
  return visited;
}

TEST(RedirectPolicy, DecisionsByPolicy) {
  const RedirectPolicy plain{RedirectKind::NoDowngrade};
  const RedirectPolicy https_only{RedirectKind::HttpsOnly};
  const RedirectPolicy credential{RedirectKind::SameOrigin, false};
  const RedirectPolicy credential_https{RedirectKind::SameOrigin, true};
  const RedirectPolicy allowed{RedirectKind::AllowedHosts, false, {"api.example.com"}, false};
  const RedirectPolicy allowed_credential{RedirectKind::AllowedHosts, false, {"api.example.com", "cdn.example.com"}, true};
  struct Case {
    const RedirectPolicy& policy;
    std::vector<ParsedUrl> visited;
    const char* next;
    std::string expected;
  };
  const Case cases[] = {
      {RedirectPolicy{RedirectKind::None}, chain({"http://a/"}), "http://b/", "stop"},
      {plain, chain({"http://a/", "https://a/"}), "http://a/x", "refusing to follow a redirect from https to a non-https URL"},
      {plain, chain({"http://a/", "http://b/"}), "http://c/", "follow"},
      {plain, https_chain(10), "https://a.example/x", "follow"},
      {plain, https_chain(11), "https://a.example/x", "too many redirects"},
      {https_only, chain({"https://a/"}), "http://a/", "refusing to follow a redirect to a non-https URL"},
      {https_only, https_chain(9), "https://a.example/x", "follow"},
      {https_only, https_chain(10), "https://a.example/x", "too many redirects"},
      {credential, chain({"https://a.example/"}), "https://a.example:443/other", "follow"},
      {credential, chain({"https://a.example/"}), "https://A.EXAMPLE/other", "follow"},
      {credential, chain({"https://a.example/"}), "https://a.example:8443/",
       "refusing to follow a redirect to another origin for a request that carries a credential or a body"},
      {credential, https_chain(11), "https://a.example/x", "too many redirects"},
      {credential_https, chain({"http://a.example/"}), "http://a.example/x", "refusing to follow a redirect to a non-https URL"},
      {allowed, chain({"https://x.example/"}), "https://API.example.com/", "follow"},
      {allowed, chain({"https://x.example/"}), "https://v2.api.example.com/",
       "refusing to follow a redirect to a host that is not on the allowed list"},
      {allowed, chain({"https://x.example/"}), "http://api.example.com/", "refusing to follow a redirect to a non-https URL"},
      {allowed_credential, chain({"https://api.example.com/"}), "https://cdn.example.com/",
       "refusing to follow a redirect to another origin for a request that carries a credential or a body"},
      {allowed, https_chain(10), "https://api.example.com/", "too many redirects"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.policy, c.visited, c.next), c.expected) << c.next;
}

TEST(ClientChoice, CredentialRequestsAndClientKinds) {
  struct Case {
    Request request;
    bool credential;
    ClientKind kind;
  };
  auto request = [](std::vector<Header> headers, std::string url = "https://a/") {
    Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
  };
  Request no_follow = request({{"Authorization", "x"}});
  no_follow.follow_redirects = false;
  no_follow.allowed_hosts = std::vector<std::string>{"a"};
  Request file_only = request({});
  file_only.file_body = FileBody{"/etc/hostname", {}, {}};
  Request bytes = request({});
  bytes.body = std::vector<std::uint8_t>{1};
  bytes.https_only = true;
  const Case cases[] = {
      {no_follow, true, ClientKind::NoRedirects},
      {request({{"aUtHoRiZaTiOn", "x"}}), true, ClientKind::Credential},
      {request({{"Authorization-Extra", "x"}}), false, ClientKind::Plain},
      {request({{"Cookie", "x"}}), true, ClientKind::Credential},
      {request({{"X-Morvel-Staging", "x"}}), true, ClientKind::Credential},
      {request({}, "https://user@a/"), true, ClientKind::Credential},
      {request({}, "https://a/path@b"), false, ClientKind::Plain},
      {file_only, false, ClientKind::Plain},
      {bytes, true, ClientKind::CredentialHttpsOnly},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(carries_credential(c.request), c.credential) << c.request.url;
    EXPECT_EQ(client_for(c.request).value()->kind, c.kind) << c.request.url;
  }
  EXPECT_TRUE(url_has_userinfo("https://:pw@a/"));
  EXPECT_FALSE(url_has_userinfo("not a url"));
}

TEST(ClientChoice, EqualAllowedHostListsShareOneClient) {
  Request a;
  a.url = "https://a/";
  a.allowed_hosts = std::vector<std::string>{"a", "b"};
  Request b = a;
  Request other = a;
  other.allowed_hosts = std::vector<std::string>{"b", "a"};
  Request credential = a;
  credential.headers = {{"Authorization", "t"}};
  EXPECT_EQ(client_for(a).value().get(), client_for(b).value().get());
  EXPECT_NE(client_for(a).value().get(), client_for(other).value().get());
  EXPECT_NE(client_for(a).value().get(), client_for(credential).value().get());
  EXPECT_EQ(client_for(Request{}).value().get(), shared_client(ClientKind::Plain).value().get());
}

}  // namespace
}  // namespace quarn_net
