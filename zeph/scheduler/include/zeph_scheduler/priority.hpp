#pragma once

#include <cstdint>

namespace zeph_scheduler {

// Realtime work is never queued: it gets a thread of its own. The other three
// levels are the lanes of the dispatcher's run queues.
enum class Priority : std::uint8_t { Realtime = 0, High = 1, Medium = 2, Low = 3 };

}  // namespace zeph_scheduler
