#pragma once

// The run queue between the executors and the threads that run their work:
// many senders, many receivers, three priority lanes. A receiver draws the
// lane at random with weights 60/30/10 among the non-empty ones, so lower
// lanes keep moving while higher ones are busy; each lane is first in, first
// out.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "zeph_scheduler/priority.hpp"
#include "zeph_scheduler/task.hpp"

namespace zeph::queue {

using Priority = zeph_scheduler::Priority;

// xoshiro256++ seeded from SplitMix64(0); every receiver starts from that
// state, so identical queue contents give identical draws.
class Xoshiro256pp {
 public:
  Xoshiro256pp();
  std::uint64_t next();

 private:
  std::array<std::uint64_t, 4> state_;
};

// A yes/no draw of n out of t (n <= t): yes without drawing when n == t.
bool draw_ratio(Xoshiro256pp& rng, std::uint32_t n, std::uint32_t t);

template <class Item>
struct PriorityQueueState {
  std::mutex lock;
  std::deque<Item> high, medium, low;
  std::condition_variable wakeup;
  std::atomic<std::size_t> receiver_count{0};
  std::atomic<std::size_t> sender_count{0};
  std::size_t waiting = 0;

  bool empty() const { return high.empty() && medium.empty() && low.empty(); }
  Item pick(Xoshiro256pp& rng) {
    std::uint32_t total = (high.empty() ? 0 : 60) + (medium.empty() ? 0 : 30) + (low.empty() ? 0 : 10);
    std::deque<Item>* lane = &low;
    if (!high.empty() && draw_ratio(rng, 60, total)) {
      lane = &high;
    } else {
      if (!high.empty()) total -= 60;
      if (!medium.empty() && draw_ratio(rng, 30, total)) lane = &medium;
    }
    Item item = std::move(lane->front());
    lane->pop_front();
    return item;
  }
};

[[noreturn]] void fatal_realtime_queued();

template <class Item>
class PriorityQueueSender {
 public:
  explicit PriorityQueueSender(std::shared_ptr<PriorityQueueState<Item>> state) : state_(std::move(state)) {
    ++state_->sender_count;
  }
  PriorityQueueSender(const PriorityQueueSender& other) : PriorityQueueSender(other.state_) {}
  // A move hands the count over: the moved-from end counts nothing.
  PriorityQueueSender(PriorityQueueSender&& other) noexcept : state_(std::move(other.state_)) {}
  PriorityQueueSender& operator=(const PriorityQueueSender&) = delete;
  ~PriorityQueueSender() {
    if (!state_) return;
    if (--state_->sender_count == 0) {
      // Blocked receivers learn that nothing more will come.
      std::lock_guard guard(state_->lock);
      state_->wakeup.notify_all();
    }
  }

  // Queues the item, or gives it back when no receiver exists.
  std::optional<Item> send(Priority priority, Item item) const {
    if (state_->receiver_count.load() == 0) return std::optional<Item>(std::move(item));
    if (priority == Priority::Realtime) fatal_realtime_queued();
    std::lock_guard guard(state_->lock);
    // Read again under the lock: the last receiver may have just closed.
    if (state_->receiver_count.load() == 0) return std::optional<Item>(std::move(item));
    auto& lane = priority == Priority::High ? state_->high : priority == Priority::Medium ? state_->medium : state_->low;
    lane.push_back(std::move(item));
    if (state_->waiting > 0) state_->wakeup.notify_one();
    return std::nullopt;
  }

 private:
  std::shared_ptr<PriorityQueueState<Item>> state_;
};

template <class Item>
class PriorityQueueReceiver {
 public:
  explicit PriorityQueueReceiver(std::shared_ptr<PriorityQueueState<Item>> state) : state_(std::move(state)) {
    ++state_->receiver_count;
  }
  PriorityQueueReceiver(const PriorityQueueReceiver& other) : PriorityQueueReceiver(other.state_) {}
  PriorityQueueReceiver(PriorityQueueReceiver&& other) noexcept
      : state_(std::move(other.state_)), rng_(other.rng_), finished_(other.finished_), counted_(other.counted_) {}
  PriorityQueueReceiver& operator=(const PriorityQueueReceiver&) = delete;
  ~PriorityQueueReceiver() {
    if (state_ && counted_) --state_->receiver_count;
  }

  PriorityQueueReceiver clone() const { return PriorityQueueReceiver(state_); }

  struct TryRecv {
    std::optional<Item> item;
    bool disconnected = false;  // empty with no sender left
  };
  TryRecv try_recv() {
    if (finished_) return TryRecv{};
    std::lock_guard guard(state_->lock);
    if (state_->empty()) {
      if (state_->sender_count.load() == 0) {
        finished_ = true;
        return TryRecv{std::nullopt, true};
      }
      return TryRecv{};
    }
    return TryRecv{state_->pick(rng_)};
  }
  std::optional<Item> try_pop() { return try_recv().item; }

  // When this is the last receiver: closes the queue to senders at once and
  // moves what it holds into `out`, for the caller to drop on its thread.
  void take_all_if_last(std::deque<Item>& out) {
    std::lock_guard guard(state_->lock);
    if (!counted_ || state_->receiver_count.load() != 1) return;
    --state_->receiver_count;
    counted_ = false;
    for (auto* lane : {&state_->high, &state_->medium, &state_->low}) {
      for (auto& item : *lane) out.push_back(std::move(item));
      lane->clear();
    }
  }

  std::optional<Item> recv() {
    std::unique_lock guard(state_->lock);
    while (state_->empty()) {
      if (state_->sender_count.load() == 0) return std::nullopt;
      ++state_->waiting;
      state_->wakeup.wait(guard);
      --state_->waiting;
    }
    return state_->pick(rng_);
  }

  bool finished() const { return finished_; }

 private:
  std::shared_ptr<PriorityQueueState<Item>> state_;
  Xoshiro256pp rng_;
  bool finished_ = false;
  bool counted_ = true;
};

template <class Item>
std::pair<PriorityQueueSender<Item>, PriorityQueueReceiver<Item>> priority_queue() {
  auto state = std::make_shared<PriorityQueueState<Item>>();
  return {PriorityQueueSender<Item>(state), PriorityQueueReceiver<Item>(state)};
}

using RunnableSender = PriorityQueueSender<zeph_scheduler::executor::Runnable>;
using RunnableReceiver = PriorityQueueReceiver<zeph_scheduler::executor::Runnable>;

}  // namespace zeph::queue
