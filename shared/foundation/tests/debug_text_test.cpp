#include "foundation/debug_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace foundation {
namespace {

TEST(DebugQuoted, EscapesQuotesControlsAndInvalidBytes) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"/usr/bin/quarn", R"("/usr/bin/quarn")"},
      {"a \"b\"\\c", R"("a \"b\"\\c")"},
      {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x07\x1b\x7f", R"("\u{7}\u{1b}\u{7f}")"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"bad\xFF\xC3", R"("bad\xFF\xC3")"},
      {"\xE2\x82 cut", R"("\xE2\x82 cut")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace foundation
