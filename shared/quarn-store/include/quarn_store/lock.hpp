#pragma once

// Document locks that work between threads and between processes (other
// programs of the family follow the same protocol): a lock is a directory
// "<file>.lock" made by one atomic mkdir, kept fresh by a keeper thread that
// touches it every 5 seconds, and reclaimed by the next contender once it
// has not been touched for more than 10 seconds. There is no re-entrancy: a
// thread that asks again for a lock it holds waits like anyone else.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "quarn_store/error.hpp"

namespace quarn_store {

// The protocol's intervals. The defaults are the protocol's own values;
// tests and tools may shorten them for the whole process.
struct LockTiming {
  std::chrono::milliseconds stale_after{10'000};  // untouched longer than this: stale
  std::chrono::milliseconds heartbeat{5'000};     // the keeper's touch interval
  std::chrono::milliseconds first_wait{10};       // back-off: doubles up to max_wait
  std::chrono::milliseconds max_wait{1'000};
  std::chrono::milliseconds retry_step{100};      // transient reclaim errors: 100, 200, ... 500 ms
  // The longest an interactive thread (see mark_interactive_thread) waits
  // for a document lock in all: long enough to outlast a crashed holder's
  // lock, short enough never to freeze the window for minutes.
  std::chrono::milliseconds interactive_budget{12'000};
};
void set_lock_timing(const LockTiming& timing);
LockTiming lock_timing();

// Marks the calling thread (the UI thread) as one that must not block for
// long: document locks taken on it give up after the interactive budget
// instead of after 1000 waits of up to a second each.
void mark_interactive_thread();

// The guard of a held lock. Dropping it (or calling release) stops the keeper
// and removes the lock directory, unless someone else has reclaimed and
// re-created it meanwhile.
class DocumentLock {
 public:
  DocumentLock(DocumentLock&&) noexcept;
  DocumentLock& operator=(DocumentLock&&) noexcept;
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;
  ~DocumentLock();

  const std::filesystem::path& lock_path() const { return lock_path_; }
  void release();

  struct Keeper;

 private:
  friend std::expected<DocumentLock, StoreError> lock_document(const std::filesystem::path&, std::string_view);
  friend std::expected<DocumentLock, StoreError> lock_path(const std::filesystem::path&, std::uint32_t);
  DocumentLock(std::filesystem::path lock_path, std::unique_ptr<Keeper> keeper, bool registered);

  std::filesystem::path lock_path_;
  std::unique_ptr<Keeper> keeper_;
  bool registered_ = false;
};

// Locks "<directory>/<key>.json" through "<key>.json.lock", allowing 1000
// waits; then fails with "timed out waiting for lock on {} after {} attempts"
// (kind LockTimeout). The lock is recorded for held_lock_paths.
std::expected<DocumentLock, StoreError> lock_document(const std::filesystem::path& directory, std::string_view key);

// Locks any file through "<path>.lock" with the given number of waits (0:
// give up at once when the lock is held and fresh; a stale one is still
// reclaimed). A time-out is an error of kind LockTimeout whose message names
// the lock path; callers word their own. Not recorded for held_lock_paths.
std::expected<DocumentLock, StoreError> lock_path(const std::filesystem::path& path, std::uint32_t attempts);

// The document locks the calling thread holds, in path order.
std::vector<std::filesystem::path> held_lock_paths();

// Sets the modification time (not the access time) of a file or directory.
std::expected<void, StoreError> set_file_mtime(const std::filesystem::path& path,
                                               std::chrono::system_clock::time_point time);

}  // namespace quarn_store
