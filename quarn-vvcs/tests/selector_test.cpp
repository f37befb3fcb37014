#include "quarn_vvcs/selector.hpp"

#include <gtest/gtest.h>

namespace {

using quarn_vvcs::service::parse_selector_file;
using quarn_vvcs::service::Selector;

TEST(SelectorFile, BranchAndChangesetLines) {
  struct Case {
    const char* text;
    std::optional<Selector> selector;
  };
  const Case cases[] = {
      {"repository \"game@acme@cloud\"\n  path \"/\"\n    smartbranch \"/main/feature\"\n", Selector{"/main/feature", {}}},
      {"rep \"game@acme@cloud\"\n  path \"/\"\n    br \"/main\"\n    co \"cs:42\"\n", Selector{"/main", "42"}},
      {"branch\t\"/main\"", Selector{"/main", {}}},
      {"co \"cs:7\"", Selector{{}, "7"}},
      {"br \"main\"", std::nullopt},
      {"br \"/\"", std::nullopt},
      {"repository \"game@acme@cloud\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_selector_file(c.text), c.selector) << c.text;
}

}  // namespace
