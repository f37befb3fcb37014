#include <gtest/gtest.h>

#include "quarn_zeph/run_options.hpp"

using quarn_zeph::main::parse_run_options;
using quarn_zeph::main::RunOptions;

TEST(ParseRunOptions, ReadsTheThreeOptions) {
  struct Case { quarn_zeph::Args arguments; RunOptions options; };
  const Case cases[] = {
      {{}, {}},
      {{"--debugMode"}, {std::nullopt, std::nullopt, true}},
      {{"--cloudEnvironment", "staging", "--cloudEnvironment", "qa"}, {std::nullopt, "staging", false}},
      {{"--cloudEnvironment=dev", "--cloudEnvironment=prod"}, {std::nullopt, "dev", false}},
      {{"--cloudEnvironment", "-x", "production"}, {}},
      {{"--cloudEnvironment", "", "production"}, {}},
      {{"--servicesUrlInterval=300", "--servicesUrlInterval=x"}, {}},
      {{"--servicesUrlInterval=+300"}, {300, std::nullopt, false}},
      {{"--servicesUrlInterval=-300"}, {}},
      {{"--servicesUrlInterval", "-5"}, {}},
      {{"--servicesUrlInterval=9", "--servicesUrlInterval", "-5"}, {9, std::nullopt, false}},
      {{"--servicesUrlInterval", "42"}, {42, std::nullopt, false}},
      {{"--servicesUrlInterval=18446744073709551615"}, {UINT64_MAX, std::nullopt, false}},
      {{"--servicesUrlInterval=18446744073709551616"}, {}},
      {{"--servicesUrlInterval=5", "--servicesUrlInterval", ""}, {}},
      {{"--servicesUrlInterval=+"}, {}},
      {{"--", "--debugMode"}, {std::nullopt, std::nullopt, true}},
      {{"vornaquarn://login", "--debugMode"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_run_options(c.arguments), c.options) << (c.arguments.empty() ? "" : c.arguments[0]);
  }
}
