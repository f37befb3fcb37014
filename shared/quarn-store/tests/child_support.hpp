#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation_testing/child_process.hpp"

namespace quarn_store::testing {

// Some cases need another process: a fresh process-wide state, an
// unprivileged user (permission branches cannot be seen as root), or a
// process to kill mid-write. They re-run this test program with one helper
// case selected and QUARN_STORE_CHILD set; helper cases skip themselves in an
// ordinary run.
bool in_child();
std::string child_arg(std::string_view name);  // QUARN_STORE_ARG_<name>

struct ChildRun {
  std::string test;                    // "Suite.Case" of the helper
  std::vector<std::string> arguments;  // "NAME=value", become QUARN_STORE_ARG_NAME
  std::vector<std::string> environment;  // extra "NAME=value" entries, as given
  bool unprivileged = false;            // run as uid/gid 65534
  int deadline_ms = 30000;
};
foundation_testing::ChildResult run_helper(const ChildRun& run);
// The same helper left running beside the test (its deadline is unused).
std::unique_ptr<foundation_testing::BackgroundChild> start_helper(const ChildRun& run);

// A helper's answer: lines it writes with `say`, apart from the test
// program's own output.
void say(std::string_view line);
std::string said(const foundation_testing::ChildResult& result);

// Why unprivileged children cannot run here, or "" when they can.
std::string unprivileged_unavailable();

inline constexpr unsigned kNobody = 65534;

}  // namespace quarn_store::testing

#define QUARN_CHILD_ONLY() \
  if (!::quarn_store::testing::in_child()) GTEST_SKIP() << "helper case: runs only inside another test"
