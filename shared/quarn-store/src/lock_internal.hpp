#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "quarn_store/lock.hpp"

namespace quarn_store {

// Shared between a guard and its keeper thread: the keeper's stop signal and
// the last modification time of the lock directory that the keeper saw.
struct DocumentLock::Keeper {
  std::filesystem::path lock_path;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  timespec last_seen{};
  std::thread thread;
};

namespace detail {

struct AcquireTimeout {
  std::uint32_t waits;  // the waits used up
};

// The lock protocol: the keeper of the acquired lock, a time-out, or an
// error. `budget` (when not zero) bounds the total time spent waiting.
struct AcquireResult {
  std::unique_ptr<DocumentLock::Keeper> keeper;
  std::optional<AcquireTimeout> timeout;
  std::optional<StoreError> error;
};
AcquireResult acquire_lock(const std::filesystem::path& lock, std::uint32_t attempts, const LockTiming& timing,
                           std::chrono::milliseconds budget);

// Stops the keeper, then removes the lock directory if it still carries the
// keeper's last touch.
void release_lock_guard(const std::filesystem::path& lock, std::unique_ptr<DocumentLock::Keeper> keeper);

bool interactive_thread();

}  // namespace detail
}  // namespace quarn_store
