#include "quarn_testing/test_keyring.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_testing {

void enter_test_keyring_session(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
  const char* inside = std::getenv("QUARN_KEYRING_SESSION");
  if (listing || (inside != nullptr && std::string_view(inside) == "1")) return;
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> command = {"timeout", "-k", "5", "60", "dbus-run-session", "--", "bash",
                                      QUARN_TEST_KEYRING_SCRIPT, self.string()};
  for (int i = 1; i < argc; ++i) command.emplace_back(argv[i]);
  std::vector<char*> raw;
  for (auto& part : command) raw.push_back(part.data());
  raw.push_back(nullptr);
  ::execvp(raw[0], raw.data());
  std::perror("could not start the keyring session (timeout, dbus-run-session)");
  std::exit(1);
}

}  // namespace quarn_testing
