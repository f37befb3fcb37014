#include "zeph/upgradable_lock.hpp"

namespace zeph {

void UpgradableSharedMutex::lock_shared() {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, [&] { return !writer_; });
  ++readers_;
}

void UpgradableSharedMutex::unlock_shared() {
  std::lock_guard guard(mutex_);
  --readers_;
  if (readers_ == 0) changed_.notify_all();
}

void UpgradableSharedMutex::lock() {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, [&] { return !writer_ && !upgrader_ && readers_ == 0; });
  writer_ = true;
}

void UpgradableSharedMutex::unlock() {
  std::lock_guard guard(mutex_);
  writer_ = false;
  changed_.notify_all();
}

void UpgradableSharedMutex::lock_upgrade() {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, [&] { return !writer_ && !upgrader_; });
  upgrader_ = true;
}

void UpgradableSharedMutex::unlock_upgrade() {
  std::lock_guard guard(mutex_);
  upgrader_ = false;
  changed_.notify_all();
}

void UpgradableSharedMutex::unlock_upgrade_and_lock() {
  std::unique_lock guard(mutex_);
  // The upgradable hold keeps writers and other upgraders out, so only the
  // plain readers are waited for; new plain readers wait once writer_ is set.
  writer_ = true;
  upgrader_ = false;
  changed_.wait(guard, [&] { return readers_ == 0; });
}

void UpgradableSharedMutex::unlock_and_lock_upgrade() {
  std::lock_guard guard(mutex_);
  writer_ = false;
  upgrader_ = true;
  changed_.notify_all();
}

}  // namespace zeph
