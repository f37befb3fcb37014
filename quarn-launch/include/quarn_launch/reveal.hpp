#pragma once

// Two desktop services: showing a path selected in the file manager, and
// handing a file or URL to the desktop's default application. Both start
// external programs in the cleaned-up child environment, and every child
// they start is reaped, none is left a zombie.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "quarn_launch/errors.hpp"

namespace quarn_launch {

// Fails with RevealTargetMissing only when the path is known to be missing;
// otherwise returns at once and reveals the path on a detached thread: the
// file manager over D-Bus, else the containing folder through xdg-open.
std::expected<void, Failure> reveal_in_file_manager(std::string_view path);

// Asks the file manager to show the path; true when `dbus-send` exited with
// status 0. Blocks until it ends, or until `limit` passes, when the child is
// killed and false is the answer.
bool show_items_over_dbus(std::string_view path, std::chrono::milliseconds limit = std::chrono::seconds(10));

// "file://" and the path's bytes, each byte other than an ASCII letter,
// digit, "-", ".", "/", "_" or "~" as "%" and two upper-case hex digits.
std::string file_uri(std::string_view path);

// Starts `xdg-open` with the target, without the variables start-up scrubbed
// from the program's own environment. Success means only that it started;
// else "failed to open file" over the system error.
std::expected<void, Failure> xdg_open(std::string_view target);

}  // namespace quarn_launch
