#include <gtest/gtest.h>

#include <string>

#include "zeph/elements/img/image_resource.hpp"

namespace zeph::elements::img {
namespace {

TEST(ImageResource, TextBecomesAUriWhenItParsesAsAnAbsoluteUrlAndAnEmbeddedAssetOtherwise) {
  struct Case {
    const char* text;
    const char* debug;
  };
  const Case cases[] = {
      {"https://cdn.example.com/avatars/7.png", "Uri(\"https://cdn.example.com/avatars/7.png\")"},
      {"HTTP://Example.COM:8080/a?b#c", "Uri(\"HTTP://Example.COM:8080/a?b#c\")"},
      {"http://[::1]/logo.svg", "Uri(\"http://[::1]/logo.svg\")"},
      {"file:///usr/share/icons/quarn.png", "Uri(\"file:///usr/share/icons/quarn.png\")"},
      {"data:image/png;base64,AAAA", "Uri(\"data:image/png;base64,AAAA\")"},
      {"icons/arrow-up.svg", "Embedded(\"icons/arrow-up.svg\")"},
      {"/usr/share/icons/quarn.png", "Embedded(\"/usr/share/icons/quarn.png\")"},
      {"", "Embedded(\"\")"},
      {"https://", "Embedded(\"https://\")"},
      {"https://host:99999/x", "Embedded(\"https://host:99999/x\")"},
      {"https://exa mple.com/", "Embedded(\"https://exa mple.com/\")"},
      {"1http://example.com", "Embedded(\"1http://example.com\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ImageResource resource = ImageResource::from_text(std::string(c.text));
    EXPECT_EQ(debug_text(resource), c.debug);
  }
  // The text is kept as given, not in a normal form of the parser.
  const auto uri = ImageResource::from_text("HTTP://Example.COM/");
  EXPECT_EQ(std::get<ImageResource::Uri>(uri.value()).text.view(), "HTTP://Example.COM/");
  EXPECT_EQ(uri.tag(), 0u);
}

TEST(ImageResource, PathsAreMadeOnlyExplicitlyAndCompareByTheirText) {
  const auto path = ImageResource::from_path("/tmp/a.png");
  EXPECT_EQ(path.tag(), 1u);
  EXPECT_EQ(debug_text(path), "Path(\"/tmp/a.png\")");
  EXPECT_EQ(path, ImageResource::from_path("/tmp/a.png"));
  EXPECT_NE(path, ImageResource::from_path("/tmp/b.png"));
  EXPECT_NE(ImageResource::from_text("/tmp/a.png"), path);
  EXPECT_EQ(ImageResource::from_text("/tmp/a.png").tag(), 2u);
}

}  // namespace
}  // namespace zeph::elements::img
