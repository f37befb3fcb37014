#pragma once

// A reader-writer lock with one upgradable reader: plain readers share it,
// at most one upgradable reader reads alongside them and may turn its hold
// into the exclusive one without letting another writer in between. Used
// where a cache miss must be filled once while hits keep flowing.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zeph {

class UpgradableSharedMutex {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();
  void lock_upgrade();
  void unlock_upgrade();
  // Waits for the plain readers to leave; the caller then holds it
  // exclusively.
  void unlock_upgrade_and_lock();
  // Gives up exclusivity but keeps the upgradable hold.
  void unlock_and_lock_upgrade();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  bool upgrader_ = false;
};

// Holds the upgradable read and, once upgraded, the exclusive hold; releases
// whichever it holds.
class UpgradableReadGuard {
 public:
  explicit UpgradableReadGuard(UpgradableSharedMutex& mutex) : mutex_(mutex) { mutex_.lock_upgrade(); }
  ~UpgradableReadGuard() {
    if (exclusive_) {
      mutex_.unlock();
    } else {
      mutex_.unlock_upgrade();
    }
  }
  UpgradableReadGuard(const UpgradableReadGuard&) = delete;
  UpgradableReadGuard& operator=(const UpgradableReadGuard&) = delete;

  void upgrade() {
    if (exclusive_) return;
    mutex_.unlock_upgrade_and_lock();
    exclusive_ = true;
  }
  bool exclusive() const { return exclusive_; }

 private:
  UpgradableSharedMutex& mutex_;
  bool exclusive_ = false;
};

}  // namespace zeph
