#pragma once

// A named pool of worker threads for jobs that block (file-system probes
// that may hang on a dead mount). A job goes to an idle worker when one
// waits, else to a new detached thread bearing the pool's name; a worker
// that finishes stays for the next job unless enough already wait.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "quarn_proc/os_error.hpp"

namespace quarn_proc {

class BlockingPool {
 public:
  BlockingPool(std::string name, std::size_t max_idle);
  // Shuts down: idle workers end, busy ones end after their job.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job for an idle worker or starts a thread for it; when no
  // thread can be started the job is dropped unrun and the error returned.
  std::expected<void, OsError> submit(std::function<void()> job);

  // Workers waiting for a job now.
  std::size_t idle_workers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quarn_proc
