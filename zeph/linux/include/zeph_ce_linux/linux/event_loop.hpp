#pragma once

// The event loop of the Linux platform: one epoll instance that waits on
// file descriptors (level-triggered), pings, channels, one-shot timers and
// idle callbacks. The main thread runs one; the dispatcher's timer thread
// runs its own.
//
// Everything here belongs to the thread that runs the loop, except three
// operations that any thread may call: `Ping::ping`, `Sender::send` and
// `LoopSignal::stop` / `LoopSignal::wakeup`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zeph_ce_linux::linux::event_loop {

enum class LoopErrorKind : std::uint8_t { Create, Register, Wait };

struct LoopError {
  LoopErrorKind kind;
  std::string detail;  // the operating system's text, with the call that failed
  const std::string& text() const { return detail; }
};

template <class T>
using LoopResult = std::expected<T, LoopError>;

// What a source's callback asks of the loop after it ran.
enum class PostAction : std::uint8_t { Continue, Remove };

struct Readiness {
  bool readable = false;
  bool writable = false;
  bool error = false;
};

struct Interest {
  bool read = true;
  bool write = false;
};

namespace detail {
struct PingFd;
struct PingSenders;
struct LoopState;
}  // namespace detail

// The sending end of a ping: an eventfd shared by every copy. Each ping adds
// 2 to the counter; when the last copy goes it adds 1, so an odd counter
// tells the receiving end that nobody can ping it any more.
class Ping {
 public:
  explicit Ping(std::shared_ptr<detail::PingSenders> senders) : senders_(std::move(senders)) {}
  void ping() const;
  // How many times the receiving end has read a non-zero counter.
  std::uint64_t reads() const;

 private:
  std::shared_ptr<detail::PingSenders> senders_;
};

// The receiving end of a ping, registered in one loop.
class PingSource {
 public:
  explicit PingSource(std::shared_ptr<detail::PingFd> fd) : fd_(std::move(fd)) {}
  struct Drained {
    bool pinged = false;  // at least one ping since the last read
    bool closed = false;  // every sender is gone
  };
  // Reads and resets the counter.
  Drained drain();
  // Makes the source readable again without counting as a sender.
  void ping_self();
  int fd() const;

 private:
  std::shared_ptr<detail::PingFd> fd_;
};

// A new ping; fails when the eventfd cannot be made.
LoopResult<std::pair<Ping, PingSource>> make_ping();

// The stop handle of a loop. `stop` only sets the flag: a loop blocked in
// its wait returns after it next wakes; `wakeup` wakes it.
class LoopSignal {
 public:
  LoopSignal() = default;
  explicit LoopSignal(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Ping> wake)
      : stop_(std::move(stop)), wake_(std::move(wake)) {}
  void stop() const;
  void wakeup() const;
  bool stopped() const;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<Ping> wake_;
};

struct SourceToken {
  std::uint64_t id = 0;
};
struct TimerToken {
  std::uint64_t id = 0;
};

// What a timer asks for after it fired: nothing more, or to fire again.
struct TimeoutAction {
  std::optional<std::chrono::steady_clock::time_point> again;
  static TimeoutAction drop() { return {}; }
  static TimeoutAction to_instant(std::chrono::steady_clock::time_point when) { return {when}; }
};

// A multi-producer, single-consumer queue whose receiving end is a loop
// source. The senders count through their ping.
namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> items;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(std::shared_ptr<detail::ChannelState<T>> state, Ping ping) : state_(std::move(state)), ping_(std::move(ping)) {}
  // Queues the value and wakes the receiving loop; gives the value back
  // when the receiving end is gone.
  std::optional<T> send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::optional<T>(std::move(value));
      state_->items.push_back(std::move(value));
    }
    ping_.ping();
    return std::nullopt;
  }
  std::uint64_t reads() const { return ping_.reads(); }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
  Ping ping_;
};

template <class T>
class Channel {
 public:
  Channel(std::shared_ptr<detail::ChannelState<T>> state, PingSource source)
      : state_(std::move(state)), source_(std::move(source)) {}
  Channel(Channel&&) noexcept = default;
  Channel& operator=(Channel&&) noexcept = default;
  ~Channel() {
    if (!state_) return;
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->items);
  }
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }
  PingSource& source() { return source_; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
  PingSource source_;
};

template <class T>
LoopResult<std::pair<Sender<T>, Channel<T>>> channel() {
  auto ping = make_ping();
  if (!ping) return std::unexpected(ping.error());
  auto state = std::make_shared<detail::ChannelState<T>>();
  return std::pair<Sender<T>, Channel<T>>{Sender<T>(state, std::move(ping->first)),
                                          Channel<T>(state, std::move(ping->second))};
}

// The registration side of a loop, cheap to copy. It refers to the loop
// weakly: once the loop is gone every operation fails or does nothing.
class LoopHandle {
 public:
  LoopHandle() = default;
  explicit LoopHandle(std::weak_ptr<detail::LoopState> state) : state_(std::move(state)) {}

  // A file descriptor the caller keeps open while it is registered.
  LoopResult<SourceToken> insert_fd(int fd, Interest interest, std::function<PostAction(Readiness)> callback) const;
  // A ping source; the callback runs once per wake-up with what was read
  // and decides whether the source stays (an odd counter: no sender left).
  LoopResult<SourceToken> insert_ping(PingSource source,
                                      std::function<PostAction(PingSource&, PingSource::Drained)> callback) const;
  // A channel. Each wake-up hands over at most `max_per_wake` messages
  // (then wakes itself for the rest); `nullopt` tells that every sender is
  // gone, after which the source is removed.
  template <class T>
  LoopResult<SourceToken> insert_channel(Channel<T> channel, std::function<void(std::optional<T>)> callback,
                                         std::size_t max_per_wake = SIZE_MAX) const {
    auto shared = std::make_shared<Channel<T>>(std::move(channel));
    PingSource& source = shared->source();
    return insert_ping(PingSource(source),
                       [shared, callback = std::move(callback), max_per_wake, closed = false](
                           PingSource& self, PingSource::Drained drained) mutable {
                         // The close mark is read once; a wake-up of our own
                         // that follows must not forget it.
                         closed = closed || drained.closed;
                         std::size_t taken = 0;
                         while (taken < max_per_wake) {
                           auto message = shared->try_recv();
                           if (!message) break;
                           ++taken;
                           callback(std::move(message));
                         }
                         if (taken == max_per_wake) {
                           self.ping_self();
                           return PostAction::Continue;
                         }
                         if (closed) {
                           callback(std::nullopt);
                           return PostAction::Remove;
                         }
                         return PostAction::Continue;
                       });
  }
  // Removes a source; allowed from inside any callback, its own included.
  void remove(SourceToken token) const;

  // A one-shot timer due at `deadline` on the monotonic clock; its callback
  // gets the deadline and may ask to fire again.
  TimerToken insert_timer(std::chrono::steady_clock::time_point deadline,
                          std::function<TimeoutAction(std::chrono::steady_clock::time_point)> callback) const;
  void remove_timer(TimerToken token) const;

  // Runs once at the end of the current iteration; one queued while idle
  // callbacks run waits for the next iteration.
  void insert_idle(std::function<void()> callback) const;
  // Runs before every wait of the loop.
  void set_before_sleep(std::function<void()> hook) const;

  bool alive() const { return !state_.expired(); }

 private:
  std::weak_ptr<detail::LoopState> state_;
};

class EventLoop {
 public:
  static LoopResult<EventLoop> create();
  EventLoop(EventLoop&&) noexcept = default;
  EventLoop& operator=(EventLoop&&) noexcept = default;
  ~EventLoop();

  LoopHandle handle() const;
  LoopSignal signal() const;

  // One iteration: waits for at most `timeout` (none: until something is
  // ready), then runs what became ready, the due timers and the idle
  // callbacks queued before the iteration began running them.
  LoopResult<void> dispatch(std::optional<std::chrono::nanoseconds> timeout);
  // Iterates until the stop flag is set. The flag is read before each
  // iteration, so a stop that came before `run` returns at once.
  LoopResult<void> run(std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

 private:
  explicit EventLoop(std::shared_ptr<detail::LoopState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::LoopState> state_;
};

}  // namespace zeph_ce_linux::linux::event_loop
