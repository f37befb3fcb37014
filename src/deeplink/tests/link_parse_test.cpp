#include <gtest/gtest.h>

#include "quarn_zeph/deeplink.hpp"

namespace dl = quarn_zeph::deeplink;

TEST(ParseLink, AcceptsWellFormedLinksOnly) {
  struct Case { const char* link; bool accepted; };
  const Case cases[] = {
      {"vornaquarn://login?code=1", true},
      {"VornaQuarn://editor/package-manager/install/pkg-1", true},
      {"vornaquarn://", false},
      {"vornaquarn:///path", false},
      {"vornaquarn://open project", false},
      {"vornaquarn://a\tb", false},
      {"https://example.invalid", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dl::parse_link(c.link).has_value(), c.accepted) << c.link;
  const auto parsed = dl::parse_link("vornaquarn://editor/a/b?x=1&y=&z#frag");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->action, "editor");
  EXPECT_EQ(parsed->path, "a/b");
  ASSERT_EQ(parsed->params.size(), 3u);
  EXPECT_EQ(parsed->params[0], (std::pair<std::string, std::string>{"x", "1"}));
}

TEST(ClassifyInstallArg, TranslatesMarketplaceLinks) {
  struct Case { const char* argument; const char* link; };
  const Case cases[] = {
      {"com.vorna3d.zanth:vpmpackage/pkg-1", "vornaquarn://editor/package-manager/install/pkg-1"},
      {"com.vorna3d.zanth:content/a/b", "vornaquarn://editor/package-manager/content/a/b"},
      {"com.vorna3d.zanth:download/42", "vornaquarn://editor/package-manager/download/42"},
      {"com.vorna3d.zanth:other/x", nullptr},
      {"com.vorna3d.zanth:vpmpackage/", nullptr},
      {"com.vorna3d.zanth:vpmpackage/a\tb", nullptr},
      {"com.vorna3d.zanth:vpmpackage", nullptr},
      {"COM.vorna3d.zanth:vpmpackage/x", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = dl::classify_install_arg(c.argument);
    if (c.link == nullptr) EXPECT_FALSE(got) << c.argument;
    else EXPECT_EQ(got.value_or("<none>"), c.link) << c.argument;
  }
}

TEST(FirstLinkInArgs, TakesTheLinkFromInsideAnArgument) {
  EXPECT_EQ(dl::first_link_in_args({"--x", "--url=vornaquarn://login?a=1", "vornaquarn://b"}).value_or(""),
            "vornaquarn://login?a=1");
  EXPECT_FALSE(dl::first_link_in_args({"vornaquarn://bad link", "plain"}));
  EXPECT_TRUE(dl::is_deep_link_arg("com.vorna3d.zanth:content/x"));
  EXPECT_FALSE(dl::is_deep_link_arg("VornaQuarn:")) << "the scheme alone is no link";
}
