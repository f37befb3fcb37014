// The tests that talk to a real Secret Service and to the kernel keyring.
// Run plainly, the program starts itself again inside a private session bus
// with a gnome-keyring of its own (quarn_testing/test_keyring.hpp).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quarn_keyring/kernel.hpp"
#include "quarn_testing/test_keyring.hpp"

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
  quarn_testing::enter_test_keyring_session(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
