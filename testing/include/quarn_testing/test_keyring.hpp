#pragma once

// Test programs that talk to a real Secret Service run inside a private
// session bus with a gnome-keyring of their own, in a temporary HOME, whose
// login keyring is unlocked with a test password; the real-store switch is
// lifted there. Each such program calls this first thing in its `main`.
namespace quarn_testing {

// Started plainly, replaces the process with itself under `timeout`,
// `dbus-run-session` and the keyring script (a locked collection would wait
// for a prompt forever); returns only inside that session, or when the test
// framework just lists the cases.
void enter_test_keyring_session(int argc, char** argv);

}  // namespace quarn_testing
