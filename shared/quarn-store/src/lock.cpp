#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

#include "lock_internal.hpp"
#include "store_internal.hpp"

namespace quarn_store {
namespace {

struct TimingSlot {
  std::mutex mutex;
  LockTiming timing;
};

TimingSlot& timing_slot() {
  static TimingSlot slot;
  return slot;
}

// Which thread holds which document lock, for the exit path that must
// remove the locks of its own thread. It takes no part in exclusion.
struct HeldLockRegistry {
  std::mutex mutex;
  std::map<std::filesystem::path, std::thread::id> holders;
};

HeldLockRegistry& registry() {
  static HeldLockRegistry held;
  return held;
}

thread_local bool interactive = false;

}  // namespace

void set_lock_timing(const LockTiming& timing) {
  std::lock_guard lock(timing_slot().mutex);
  timing_slot().timing = timing;
}

LockTiming lock_timing() {
  std::lock_guard lock(timing_slot().mutex);
  return timing_slot().timing;
}

void mark_interactive_thread() { interactive = true; }

namespace detail {
bool interactive_thread() { return interactive; }
}  // namespace detail

DocumentLock::DocumentLock(std::filesystem::path lock_path, std::unique_ptr<Keeper> keeper, bool registered)
    : lock_path_(std::move(lock_path)), keeper_(std::move(keeper)), registered_(registered) {}

DocumentLock::DocumentLock(DocumentLock&& other) noexcept
    : lock_path_(std::move(other.lock_path_)),
      keeper_(std::move(other.keeper_)),
      registered_(std::exchange(other.registered_, false)) {}

DocumentLock& DocumentLock::operator=(DocumentLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_path_ = std::move(other.lock_path_);
    keeper_ = std::move(other.keeper_);
    registered_ = std::exchange(other.registered_, false);
  }
  return *this;
}

DocumentLock::~DocumentLock() { release(); }

void DocumentLock::release() {
  if (!keeper_) return;
  detail::release_lock_guard(lock_path_, std::move(keeper_));
  if (registered_) {
    std::lock_guard lock(registry().mutex);
    registry().holders.erase(lock_path_);
    registered_ = false;
  }
}

std::expected<DocumentLock, StoreError> lock_document(const std::filesystem::path& directory, std::string_view key) {
  constexpr std::uint32_t kAttempts = 1000;
  std::filesystem::path path = directory / (std::string(key) + ".json.lock");
  const LockTiming timing = lock_timing();
  const auto budget = detail::interactive_thread() ? timing.interactive_budget : std::chrono::milliseconds(0);
  auto acquired = detail::acquire_lock(path, kAttempts, timing, budget);
  if (acquired.error) return std::unexpected(std::move(*acquired.error));
  if (acquired.timeout) {
    return std::unexpected(StoreError{StoreErrorKind::LockTimeout,
                                      // Also when the interactive budget ended the wait early:
                                      // the text names the attempts allowed, as other programs word it.
                                      "timed out waiting for lock on " + path.string() + " after " +
                                          std::to_string(kAttempts) + " attempts",
                                      {}});
  }
  {
    std::lock_guard lock(registry().mutex);
    registry().holders[path] = std::this_thread::get_id();
  }
  return DocumentLock(std::move(path), std::move(acquired.keeper), true);
}

std::expected<DocumentLock, StoreError> lock_path(const std::filesystem::path& path, std::uint32_t attempts) {
  std::filesystem::path lock = path;
  lock += ".lock";
  auto acquired = detail::acquire_lock(lock, attempts, lock_timing(), std::chrono::milliseconds(0));
  if (acquired.error) return std::unexpected(std::move(*acquired.error));
  if (acquired.timeout) {
    return std::unexpected(StoreError{StoreErrorKind::LockTimeout, "timed out waiting for lock on " + lock.string(), {}});
  }
  return DocumentLock(std::move(lock), std::move(acquired.keeper), false);
}

std::vector<std::filesystem::path> held_lock_paths() {
  std::vector<std::filesystem::path> paths;
  std::lock_guard lock(registry().mutex);
  for (const auto& [path, holder] : registry().holders) {
    if (holder == std::this_thread::get_id()) paths.push_back(path);
  }
  return paths;
}

std::expected<void, StoreError> set_file_mtime(const std::filesystem::path& path,
                                               std::chrono::system_clock::time_point time) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error("failed to open " + path.string(), errno));
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(seconds.count()),
       static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())}};
  const int result = ::futimens(fd, times);
  const int error = errno;
  ::close(fd);
  if (result != 0) return std::unexpected(io_error("failed to set the modification time of " + path.string(), error));
  return {};
}

}  // namespace quarn_store
