#include "quarn_proc/blocking_pool.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "quarn_proc/thread_name.hpp"

namespace quarn_proc {

// Shared by the pool and its detached workers, so that a worker outlives the
// pool object safely.
struct BlockingPool::State {
  std::string name;
  std::size_t max_idle = 0;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
  bool shutting_down = false;
};

namespace {

void work(std::shared_ptr<BlockingPool::State> state, std::function<void()> job) {
  set_thread_name(state->name);
  for (;;) {
    job();
    job = nullptr;
    std::unique_lock lock(state->mutex);
    if (state->shutting_down || state->idle >= state->max_idle) return;
    ++state->idle;
    state->wake.wait(lock, [&] { return state->shutting_down || !state->queue.empty(); });
    --state->idle;
    if (state->queue.empty()) return;  // shutting down
    job = std::move(state->queue.front());
    state->queue.pop_front();
  }
}

}  // namespace

BlockingPool::BlockingPool(std::string name, std::size_t max_idle) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->max_idle = max_idle;
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->shutting_down = true;
  }
  state_->wake.notify_all();
}

std::expected<void, OsError> BlockingPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    // Only as many queued jobs as idle workers to take them: a worker that
    // already took one is no longer idle for the next.
    if (state_->idle > state_->queue.size()) {
      state_->queue.push_back(std::move(job));
      state_->wake.notify_one();
      return {};
    }
  }
  try {
    std::thread(work, state_, std::move(job)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(os_error(error.code().value() != 0 ? error.code().value() : EAGAIN));
  }
  return {};
}

std::size_t BlockingPool::idle_workers() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

}  // namespace quarn_proc
