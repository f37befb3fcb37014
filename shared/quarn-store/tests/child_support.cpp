#include "child_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace quarn_store::testing {

bool in_child() { return std::getenv("QUARN_STORE_CHILD") != nullptr; }

std::string child_arg(std::string_view name) {
  const char* value = std::getenv(("QUARN_STORE_ARG_" + std::string(name)).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

foundation_testing::ChildOptions helper_options(const ChildRun& run) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with("QUARN_STORE_")) continue;
    environment.emplace_back(text);
  }
  environment.emplace_back("QUARN_STORE_CHILD=1");
  for (const auto& argument : run.arguments) environment.push_back("QUARN_STORE_ARG_" + argument);
  for (const auto& entry : run.environment) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
    environment.push_back(entry);
  }
  std::vector<std::string> argv;
  if (run.unprivileged) {
    argv = {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
            "--clear-groups"};
  }
  argv.push_back(foundation_testing::self_executable());
  argv.push_back("--gtest_filter=" + run.test);
  return {.argv = argv, .environment = environment, .deadline = std::chrono::milliseconds(run.deadline_ms)};
}

foundation_testing::ChildResult run_helper(const ChildRun& run) { return foundation_testing::run_child(helper_options(run)); }

std::unique_ptr<foundation_testing::BackgroundChild> start_helper(const ChildRun& run) {
  return std::make_unique<foundation_testing::BackgroundChild>(helper_options(run));
}

void say(std::string_view line) {
  std::printf("@@ %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stdout);
}

std::string said(const foundation_testing::ChildResult& result) {
  std::string lines;
  std::size_t pos = 0;
  while (pos < result.out.size()) {
    std::size_t end = result.out.find('\n', pos);
    if (end == std::string::npos) end = result.out.size();
    const std::string_view line = std::string_view(result.out).substr(pos, end - pos);
    if (line.starts_with("@@ ")) {
      lines.append(line.substr(3));
      lines.push_back('\n');
    }
    pos = end + 1;
  }
  return lines;
}

std::string unprivileged_unavailable() {
  if (::geteuid() != 0) return "the tests do not run as root, so they cannot switch to an unprivileged user";
  const auto probe = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x",
                foundation_testing::self_executable()}});
  if (!probe.exited_with(0)) return "user 65534 cannot run the test program from this folder";
  return "";
}

}  // namespace quarn_store::testing
