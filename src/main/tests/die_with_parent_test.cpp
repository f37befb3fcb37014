#include "quarn_zeph/die_with_parent.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation_testing/child_process.hpp"
#include "quarn_proc/command.hpp"

namespace quarn_zeph::main {
namespace {

// The state letter of a process, or none when it is gone.
std::optional<char> process_state(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

// A helper started with the hook ends when the program that started it ends;
// the program here is a child of the test, which starts `sleep 30` and exits.
TEST(DieWithParent, AHelperEndsWithTheProgramThatStartedIt) {
  if (std::getenv("QUARN_DIE_WITH_PARENT_CHILD") != nullptr) {
    quarn_proc::Command command("sleep");
    command.arg("30")
        .pre_exec(&die_with_parent)
        .standard_input(quarn_proc::Stdio::Null)
        .standard_output(quarn_proc::Stdio::Null)
        .standard_error(quarn_proc::Stdio::Null);
    auto child = command.spawn();
    ASSERT_TRUE(child);
    std::printf("helper:%d\n", child->pid);
    std::fflush(stdout);
    std::_Exit(0);
  }
  const auto result = foundation_testing::run_child(
      {.argv = {foundation_testing::self_executable(), "--gtest_filter=DieWithParent.*"},
       .environment = std::vector<std::string>{"QUARN_DIE_WITH_PARENT_CHILD=1", "PATH=/usr/bin:/bin"}});
  const auto at = result.out.find("helper:");
  ASSERT_NE(at, std::string::npos) << result.out << result.err;
  const std::string pid = result.out.substr(at + 7, result.out.find('\n', at) - at - 7);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto state = process_state(pid);
  while (state && *state != 'Z' && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = process_state(pid);
  }
  EXPECT_TRUE(!state || *state == 'Z') << "the helper " << pid << " outlived its parent";
  if (state && *state != 'Z') ::kill(std::stoi(pid), SIGKILL);
}

}  // namespace
}  // namespace quarn_zeph::main
