#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "lock_internal.hpp"
#include "quarn_store/document_file.hpp"
#include "store_internal.hpp"

namespace quarn_store::detail {
namespace {

using namespace std::chrono;
using Steady = steady_clock;

std::atomic<std::uint64_t>& reclaim_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

system_clock::time_point to_time_point(const timespec& t) {
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
}

timespec now_timespec() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Modification time of the lock directory, following links; now when that
// cannot be read.
timespec observed_mtime(const std::filesystem::path& lock) {
  struct stat status {};
  if (::stat(lock.c_str(), &status) == 0) return status.st_mtim;
  return now_timespec();
}

bool is_transient(int error) {
  return error == EACCES || error == EPERM || error == ENOTEMPTY || error == EEXIST || error == EBUSY ||
         error == EMFILE || error == ENFILE;
}

// Runs `step` (returning 0 or an errno), retrying transient errors after
// 100, 200, ... 500 ms. Returns the last errno, 0 on success.
template <class Step>
int with_retries(const LockTiming& timing, Step step) {
  int error = step();
  for (int retry = 1; error != 0 && is_transient(error) && retry <= 5; ++retry) {
    std::this_thread::sleep_for(timing.retry_step * retry);
    error = step();
  }
  return error;
}

void lock_keeper(DocumentLock::Keeper* keeper, milliseconds interval) {
  std::unique_lock lock(keeper->mutex);
  while (!keeper->stop) {
    if (keeper->wake.wait_for(lock, interval, [&] { return keeper->stop; })) break;
    lock.unlock();
    bool touched = static_cast<bool>(set_file_mtime(keeper->lock_path, system_clock::now()));
    timespec seen{};
    if (touched) {
      struct stat status {};
      touched = ::stat(keeper->lock_path.c_str(), &status) == 0;
      seen = status.st_mtim;
    }
    lock.lock();
    if (touched) keeper->last_seen = seen;
  }
}

class Acquisition {
 public:
  Acquisition(const std::filesystem::path& lock, std::uint32_t attempts, const LockTiming& timing,
              milliseconds budget)
      : lock_(lock),
        attempts_(attempts),
        timing_(timing),
        reclaim_limit_(attempts >= 2 ? 36 : (attempts + 1) * 12),
        wait_(timing.first_wait),
        deadline_(budget.count() > 0 ? std::optional(Steady::now() + budget) : std::nullopt) {}

  AcquireResult run() {
    while (true) {
      if (::mkdir(lock_.c_str(), 0777) == 0) return acquired();
      // The mkdir's own error, unwrapped: callers show what the system said.
      if (errno != EEXIST) return failure(io_error("", errno));

      struct stat status {};
      if (::lstat(lock_.c_str(), &status) != 0) {
        const int error = errno;
        if (error != ENOENT) return failure(io_error("failed to stat lock " + lock_.string(), error));
        // The holder let go in between: try again at once, but back off when
        // it vanishes on two passes in a row, so that two processes taking
        // and releasing the same lock do not spin.
        const bool vanished_again = vanished_before_;
        vanished_before_ = true;
        if (vanished_again) {
          if (!wait()) return timed_out();
        } else if (!use_pass()) {
          return timed_out();
        }
        continue;
      }
      vanished_before_ = false;

      if (!is_stale(status.st_mtim)) {
        if (!wait()) return timed_out();
        continue;
      }
      if (!use_pass()) return timed_out();
      if (auto failed = reclaim()) return failure(std::move(*failed));
    }
  }

 private:
  // More than stale_after old. A time in the future (a clock set back, or a
  // touch from elsewhere) counts as fresh only while it keeps changing: the
  // same future time seen unchanged for longer than stale_after on the
  // monotonic clock means nobody keeps the lock alive.
  bool is_stale(const timespec& mtime) {
    const auto now = system_clock::now();
    const auto modified = to_time_point(mtime);
    if (modified > now) {
      const auto seen_at = Steady::now();
      if (!future_since_ || !same_time(future_mtime_, mtime)) {
        future_mtime_ = mtime;
        future_since_ = seen_at;
        return false;
      }
      return seen_at - *future_since_ > timing_.stale_after;
    }
    future_since_.reset();
    return now - modified > timing_.stale_after;
  }

  bool use_pass() {
    if (reclaims_ < reclaim_limit_) {
      ++reclaims_;
      return true;
    }
    if (waits_ < attempts_) {
      ++waits_;
      return true;
    }
    return false;
  }

  bool wait() {
    if (waits_ >= attempts_) return false;
    const auto now_ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    const double jitter = static_cast<double>(now_ns % 1'000'000'000 % 1'000'000) / 1'000'000.0;
    auto pause = duration_cast<milliseconds>(wait_ * (0.5 + jitter));
    if (deadline_) {
      const auto left = duration_cast<milliseconds>(*deadline_ - Steady::now());
      if (left.count() <= 0) return false;
      pause = std::min(pause, left);
    }
    std::this_thread::sleep_for(pause);
    wait_ = std::min(wait_ * 2, timing_.max_wait);
    ++waits_;
    return true;
  }

  std::optional<StoreError> reclaim() {
    const std::filesystem::path claimed = lock_.string() + "." + std::to_string(::getpid()) + "-" +
                                          base36(reclaim_counter().fetch_add(1)) + "-" + base36(now_nanos()) +
                                          ".reclaim";
    const int renamed = with_retries(timing_, [&] {
      return ::rename(lock_.c_str(), claimed.c_str()) == 0 ? 0 : errno;
    });
    if (renamed == ENOENT) return std::nullopt;  // someone else claimed or released it first
    if (renamed != 0) return io_error("failed to claim stale lock " + lock_.string(), renamed);
    const int removed = with_retries(timing_, [&]() -> int {
      struct stat status {};
      if (::lstat(claimed.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
      std::error_code error;
      if (S_ISDIR(status.st_mode)) {
        std::filesystem::remove_all(claimed, error);
        return error ? error.value() : 0;
      }
      return ::unlink(claimed.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    });
    if (removed != 0) return io_error("failed to remove reclaimed stale lock " + claimed.string(), removed);
    return std::nullopt;
  }

  AcquireResult acquired() {
    auto keeper = std::make_unique<DocumentLock::Keeper>();
    keeper->lock_path = lock_;
    keeper->last_seen = observed_mtime(lock_);
    try {
      keeper->thread = std::thread(lock_keeper, keeper.get(), timing_.heartbeat);
    } catch (const std::system_error& error) {
      // A lock without a heartbeat would look stale to others within
      // seconds; better to give it back and fail.
      ::rmdir(lock_.c_str());
      return failure(io_error("failed to start the keeper of lock " + lock_.string(), error.code()));
    }
    return AcquireResult{std::move(keeper), std::nullopt, std::nullopt};
  }

  AcquireResult timed_out() const { return AcquireResult{nullptr, AcquireTimeout{waits_}, std::nullopt}; }
  static AcquireResult failure(StoreError error) { return AcquireResult{nullptr, std::nullopt, std::move(error)}; }

  const std::filesystem::path& lock_;
  const std::uint32_t attempts_;
  const LockTiming timing_;
  const std::uint32_t reclaim_limit_;
  std::uint32_t waits_ = 0;
  std::uint32_t reclaims_ = 0;
  milliseconds wait_;
  std::optional<Steady::time_point> deadline_;
  bool vanished_before_ = false;
  timespec future_mtime_{};
  std::optional<Steady::time_point> future_since_;
};

}  // namespace

AcquireResult acquire_lock(const std::filesystem::path& lock, std::uint32_t attempts, const LockTiming& timing,
                           milliseconds budget) {
  return Acquisition(lock, attempts, timing, budget).run();
}

void release_lock_guard(const std::filesystem::path& lock, std::unique_ptr<DocumentLock::Keeper> keeper) {
  // The keeper stops before its record is read: a heartbeat landing between
  // the read and the stop would otherwise make the comparison below fail and
  // leave a lock directory that blocks everyone until it goes stale.
  {
    std::lock_guard guard(keeper->mutex);
    keeper->stop = true;
  }
  keeper->wake.notify_all();
  if (keeper->thread.joinable()) keeper->thread.join();
  const timespec recorded = keeper->last_seen;

  struct stat status {};
  if (::stat(lock.c_str(), &status) != 0) return;
  // A different time means someone reclaimed and re-created the lock (or
  // touched it) while this holder was stuck: it is theirs now.
  if (same_time(status.st_mtim, recorded)) ::rmdir(lock.c_str());
}

}  // namespace quarn_store::detail
