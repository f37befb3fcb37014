#pragma once

#include <cstdint>

namespace quarn_proc {

// Whether a process id belongs to a running process: ids outside 1 to
// 2147483647 never do; otherwise signal 0 is sent, and success or EPERM (the
// process exists but belongs to someone else) both mean alive.
bool pid_alive(std::int64_t pid);

}  // namespace quarn_proc
