// The tests that talk to a real Secret Service and to the kernel keyring.
// Run plainly, the program starts itself again inside a private session bus
// with a gnome-keyring of its own (with-test-keyring.sh beside the program),
// under a time-out: a locked collection would wait for a prompt forever.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quarn_keyring/kernel.hpp"

// Under the leak checker: GIO keeps a few bytes of its asynchronous set-up
// of Secret Service items for the life of the process. The libraries have no
// frame pointers, so the slow unwinder is needed to see GIO in the stack.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgio-2.0.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char** argv) {
  // The program offers the keyring-probe mode like the application does.
  if (argc > 1 && std::string_view(argv[1]) == quarn_keyring::kernel::ring_probe_argument) {
    return quarn_keyring::kernel::run_ring_probe_child(std::vector<std::string>(argv + 1, argv + argc));
  }
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
  const char* inside = std::getenv("QUARN_KEYRING_SESSION");
  if (!listing && (inside == nullptr || std::string_view(inside) != "1")) {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    auto script = self.parent_path() / "with-test-keyring.sh";
    std::vector<std::string> command = {"timeout", "-k", "5", "60", "dbus-run-session", "--", "bash", script.string(),
                                        self.string()};
    for (int i = 1; i < argc; ++i) command.emplace_back(argv[i]);
    std::vector<char*> raw;
    for (auto& part : command) raw.push_back(part.data());
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    std::perror("could not start the keyring session (timeout, dbus-run-session)");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
