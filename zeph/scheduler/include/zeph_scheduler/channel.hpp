#pragma once

// Channels between threads and tasks. `oneshot` carries at most one value;
// `unbounded` is a multi-producer, single-consumer queue whose sends never
// wait. Both receivers are awaited from coroutines (`co_await rx.recv()`),
// and both report that every sender is gone instead of waiting for ever.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zeph_scheduler/async.hpp"
#include "zeph_scheduler/waker.hpp"

namespace zeph_scheduler::channel {

namespace detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_alive = true;
  Waker waker;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value and wakes the receiver. False when the receiver is
  // gone; the value is then dropped.
  bool send(T value) const {
    if (!shared_) return false;
    Waker waker;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->items.push_back(std::move(value));
      waker = std::move(shared_->waker);
    }
    waker.wake();
    return true;
  }
  bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return !shared_->receiver_alive;
  }

 private:
  void reset() {
    if (!shared_) return;
    Waker waker;
    {
      std::lock_guard lock(shared_->mutex);
      if (--shared_->senders == 0) waker = std::move(shared_->waker);
    }
    waker.wake();
    shared_.reset();
  }
  std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value, or nothing when the queue is empty and every sender is
  // gone. Does not wait.
  enum class TryRecv { Value, Empty, Disconnected };
  std::pair<TryRecv, std::optional<T>> try_recv() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->items.empty()) {
      T value = std::move(shared_->items.front());
      shared_->items.pop_front();
      return {TryRecv::Value, std::move(value)};
    }
    return {shared_->senders == 0 ? TryRecv::Disconnected : TryRecv::Empty, std::nullopt};
  }

  // Leaf protocol used by `recv`.
  bool poll_ready(const Waker& waker) {
    Waker old;
    std::lock_guard lock(shared_->mutex);
    if (!shared_->items.empty() || shared_->senders == 0) return true;
    old = std::exchange(shared_->waker, waker);
    return false;
  }
  std::optional<T> take() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->items.empty()) return std::nullopt;
    T value = std::move(shared_->items.front());
    shared_->items.pop_front();
    return value;
  }

  // Awaitable: the next value, or nothing once every sender is gone.
  LeafAwaiter<Receiver> recv() { return LeafAwaiter<Receiver>(*this); }

 private:
  void close() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->items);
      shared_->waker = Waker();
    }
    shared_.reset();
  }
  std::shared_ptr<detail::Shared<T>> shared_;
};

// An unbounded multi-producer channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto shared = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

// A channel of at most one value: the sender is consumed by its send.
template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(Sender<T> inner) : inner_(std::move(inner)) {}
  bool send(T value) && {
    Sender<T> inner = std::move(inner_);
    return inner.send(std::move(value));
  }

 private:
  Sender<T> inner_;
};

template <class T>
using OneshotReceiver = Receiver<T>;

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = unbounded<T>();
  return {OneshotSender<T>(std::move(tx)), std::move(rx)};
}

}  // namespace zeph_scheduler::channel
