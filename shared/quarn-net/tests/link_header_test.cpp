#include <gtest/gtest.h>

#include "quarn_net/link_header.hpp"

using quarn_net::link_header::next_link;
using quarn_net::link_header::url_origin;

TEST(LinkHeader, NextLink) {
  struct Case {
    std::string_view value;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {R"(<https://a.test/x?page=1>; rel="prev", <https://a.test/x?page=3>; rel="next", <https://a.test/x?page=9>; rel="last")",
       "https://a.test/x?page=3"},
      {R"(<https://a.test/x?page=3>; rel="next", <https://a.test/x?page=1>; rel="first")", "https://a.test/x?page=3"},
      {R"(<https://a.test/2>;rel="next")", "https://a.test/2"},
      {"<https://a.test/2>;\t  rel=\"next\"", "https://a.test/2"},
      {"<https://a.test/2>;\xC2\xA0rel=\"next\"", "https://a.test/2"},
      {R"(<https://a.test/2>; rel="next"; title="more")", "https://a.test/2"},
      {R"(<https://a.test/1>; rel="next", <https://a.test/2>; rel="next")", "https://a.test/1"},
      // Recognised only in exactly one form.
      {R"(<https://a.test/2>; rel=next)", std::nullopt},
      {R"(<https://a.test/2>; REL="next")", std::nullopt},
      {R"(<https://a.test/2>; rel="next last")", std::nullopt},
      {R"(<https://a.test/2>; rel="last next")", std::nullopt},
      {R"(<https://a.test/2>; title="x"; rel="next")", std::nullopt},
      {R"(<https://a.test/2> ; rel="next")", std::nullopt},
      {R"(<>; rel="next")", std::nullopt},
      {"<https://a.test/2>", std::nullopt},
      // A comma inside the URL splits the entry.
      {R"(<https://a.test/x?ids=1,2>; rel="next")", std::nullopt},
      // A later angle bracket of the same entry is tried after a rejected one.
      {R"(<junk <https://a.test/2>; rel="next")", "junk <https://a.test/2"},
      {R"(<a> <https://a.test/2>; rel="next")", "https://a.test/2"},
      {"", std::nullopt},
      {"rel=\"next\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(next_link(c.value), c.next) << c.value;
}

TEST(LinkHeader, UrlOrigin) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> origin;
  };
  const Case cases[] = {
      {"https://Api.Example.test:8443/v1/orgs?page=2", "https://Api.Example.test:8443"},
      {"https://user:pw@host.test#frag", "https://user:pw@host.test"},
      {"git+ssh://host.test\\x", "git+ssh://host.test"},
      {"https://host.test?x=1", "https://host.test"},
      {"https://host.test", "https://host.test"},
      {"host.test/path", std::nullopt},
      {"1http://host.test/", std::nullopt},
      {"ht_tp://host.test/", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

// How a paged listing uses both: a next link on another origin is not followed.
TEST(LinkHeader, PagingStaysOnTheOriginItStartedOn) {
  auto origin = url_origin("https://git.example.test/api/orgs?page=1");
  ASSERT_TRUE(origin.has_value());
  auto follows = [&](std::string_view header) {
    auto next = next_link(header);
    return next && next->starts_with(std::string(*origin) + "/");
  };
  EXPECT_TRUE(follows(R"(<https://git.example.test/api/orgs?page=2>; rel="next")"));
  EXPECT_FALSE(follows(R"(<https://evil.test/api/orgs?page=2>; rel="next")"));
  EXPECT_FALSE(follows(R"(<https://git.example.test.evil.test/api?page=2>; rel="next")"));
  EXPECT_FALSE(follows(R"(<https://git.example.test:444/api?page=2>; rel="next")"));
}
