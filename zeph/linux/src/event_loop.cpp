#include "zeph_ce_linux/linux/event_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <queue>
#include <unordered_map>
#include <vector>

namespace zeph_ce_linux::linux::event_loop {

namespace {

LoopError os_error(LoopErrorKind kind, const char* call) {
  const int code = errno;
  return LoopError{kind, std::string(call) + " failed: " + std::strerror(code) + " (os error " + std::to_string(code) + ")"};
}

void add_to_counter(int fd, std::uint64_t amount) {
  // EAGAIN only when the counter is near overflow, which needs 2^63 pings
  // nobody has read: the reader wakes either way.
  while (::write(fd, &amount, sizeof amount) < 0 && errno == EINTR) {
  }
}

}  // namespace

namespace detail {

struct PingFd {
  int fd = -1;
  std::atomic<std::uint64_t> reads{0};
  ~PingFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Shared by the copies of one `Ping`; its end is the last sender's drop.
struct PingSenders {
  std::shared_ptr<PingFd> fd;
  ~PingSenders() { add_to_counter(fd->fd, 1); }
};

}  // namespace detail

void Ping::ping() const { add_to_counter(senders_->fd->fd, 2); }

std::uint64_t Ping::reads() const { return senders_->fd->reads.load(); }

PingSource::Drained PingSource::drain() {
  std::uint64_t counter = 0;
  if (::read(fd_->fd, &counter, sizeof counter) != sizeof counter) return {};
  ++fd_->reads;
  return Drained{.pinged = counter >= 2, .closed = (counter & 1) != 0};
}

void PingSource::ping_self() { add_to_counter(fd_->fd, 2); }

int PingSource::fd() const { return fd_->fd; }

LoopResult<std::pair<Ping, PingSource>> make_ping() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error(LoopErrorKind::Create, "eventfd"));
  auto shared = std::make_shared<detail::PingFd>();
  shared->fd = fd;
  auto senders = std::make_shared<detail::PingSenders>();
  senders->fd = shared;
  return std::pair<Ping, PingSource>{Ping(std::move(senders)), PingSource(std::move(shared))};
}

void LoopSignal::stop() const {
  if (stop_) stop_->store(true);
}

void LoopSignal::wakeup() const {
  if (wake_) wake_->ping();
}

bool LoopSignal::stopped() const { return stop_ && stop_->load(); }

namespace detail {

struct Source {
  int fd = -1;
  std::function<PostAction(Readiness)> callback;
  bool removed = false;
};

struct Timer {
  std::function<TimeoutAction(std::chrono::steady_clock::time_point)> callback;
  std::chrono::steady_clock::time_point deadline;
};

// Identifiers 1 and 2 in epoll's data mark the loop's own descriptors; the
// sources count on from 16 and are never reused, so an event of a source
// removed earlier in the same batch finds nothing.
constexpr std::uint64_t kTimerId = 1;
constexpr std::uint64_t kWakeId = 2;

struct LoopState {
  int epoll_fd = -1;
  int timer_fd = -1;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Ping> wake;
  std::optional<PingSource> wake_source;

  std::uint64_t next_source = 16;
  std::unordered_map<std::uint64_t, std::shared_ptr<Source>> sources;

  std::uint64_t next_timer = 1;
  std::map<std::uint64_t, Timer> timers;
  using HeapEntry = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;
  std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<>> heap;
  std::optional<std::chrono::steady_clock::time_point> armed;

  std::vector<std::function<void()>> idles;
  std::function<void()> before_sleep;

  ~LoopState() {
    sources.clear();
    if (timer_fd >= 0) ::close(timer_fd);
    if (epoll_fd >= 0) ::close(epoll_fd);
  }

  void remove_source(std::uint64_t id) {
    auto found = sources.find(id);
    if (found == sources.end()) return;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, found->second->fd, nullptr);
    found->second->removed = true;
    sources.erase(found);
  }

  // Points the timerfd at the earliest live deadline.
  void arm_timer() {
    while (!heap.empty() && !timers.contains(heap.top().second)) heap.pop();
    std::optional<std::chrono::steady_clock::time_point> next;
    if (!heap.empty()) next = heap.top().first;
    if (next == armed) return;
    armed = next;
    itimerspec spec{};
    if (next) {
      auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(next->time_since_epoch()).count();
      if (since_epoch <= 0) since_epoch = 1;  // zero would disarm
      spec.it_value.tv_sec = since_epoch / 1'000'000'000;
      spec.it_value.tv_nsec = since_epoch % 1'000'000'000;
    }
    ::timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  void fire_due_timers() {
    const auto now = std::chrono::steady_clock::now();
    // Timers that come due while these run wait for the next iteration.
    std::vector<HeapEntry> due;
    while (!heap.empty() && heap.top().first <= now) {
      due.push_back(heap.top());
      heap.pop();
    }
    for (const auto& [deadline, id] : due) {
      auto found = timers.find(id);
      if (found == timers.end() || found->second.deadline != deadline) continue;
      auto callback = std::move(found->second.callback);
      timers.erase(found);
      TimeoutAction action = callback(deadline);
      if (action.again) {
        timers.emplace(id, Timer{std::move(callback), *action.again});
        heap.emplace(*action.again, id);
      }
    }
  }
};

}  // namespace detail

LoopResult<EventLoop> EventLoop::create() {
  auto state = std::make_shared<detail::LoopState>();
  state->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (state->epoll_fd < 0) return std::unexpected(os_error(LoopErrorKind::Create, "epoll_create1"));
  state->timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (state->timer_fd < 0) return std::unexpected(os_error(LoopErrorKind::Create, "timerfd_create"));
  auto wake = make_ping();
  if (!wake) return std::unexpected(wake.error());
  state->wake = std::make_shared<Ping>(std::move(wake->first));
  state->wake_source.emplace(std::move(wake->second));

  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = detail::kTimerId;
  if (::epoll_ctl(state->epoll_fd, EPOLL_CTL_ADD, state->timer_fd, &event) < 0) {
    return std::unexpected(os_error(LoopErrorKind::Create, "epoll_ctl"));
  }
  event.data.u64 = detail::kWakeId;
  if (::epoll_ctl(state->epoll_fd, EPOLL_CTL_ADD, state->wake_source->fd(), &event) < 0) {
    return std::unexpected(os_error(LoopErrorKind::Create, "epoll_ctl"));
  }
  return EventLoop(std::move(state));
}

EventLoop::~EventLoop() = default;

LoopHandle EventLoop::handle() const { return LoopHandle(state_); }

LoopSignal EventLoop::signal() const { return LoopSignal(state_->stop, state_->wake); }

LoopResult<void> EventLoop::dispatch(std::optional<std::chrono::nanoseconds> timeout) {
  auto& state = *state_;
  if (state.before_sleep) state.before_sleep();
  state.arm_timer();

  int wait_ms = -1;
  if (!state.idles.empty()) {
    wait_ms = 0;
  } else if (timeout) {
    // Rounded up: a wait that ends early would spin.
    wait_ms = static_cast<int>(std::min<std::int64_t>(
        (timeout->count() + 999'999) / 1'000'000, std::numeric_limits<int>::max()));
  }
  std::array<epoll_event, 64> events{};
  int count = ::epoll_wait(state.epoll_fd, events.data(), static_cast<int>(events.size()), wait_ms);
  if (count < 0) {
    if (errno != EINTR) return std::unexpected(os_error(LoopErrorKind::Wait, "epoll_wait"));
    count = 0;
  }

  for (int i = 0; i < count; ++i) {
    const std::uint64_t id = events[i].data.u64;
    if (id == detail::kTimerId) {
      std::uint64_t expirations = 0;
      (void)!::read(state.timer_fd, &expirations, sizeof expirations);
      state.armed.reset();
      continue;
    }
    if (id == detail::kWakeId) {
      state.wake_source->drain();
      continue;
    }
    auto found = state.sources.find(id);
    if (found == state.sources.end()) continue;
    // Held for the call: the callback may remove its own source.
    std::shared_ptr<detail::Source> source = found->second;
    const std::uint32_t flags = events[i].events;
    Readiness readiness{.readable = (flags & EPOLLIN) != 0,
                        .writable = (flags & EPOLLOUT) != 0,
                        .error = (flags & (EPOLLERR | EPOLLHUP)) != 0};
    const PostAction action = source->callback(readiness);
    if (action == PostAction::Remove && !source->removed) state.remove_source(id);
  }

  state.fire_due_timers();

  std::vector<std::function<void()>> idles;
  idles.swap(state.idles);
  for (auto& idle : idles) idle();
  return {};
}

LoopResult<void> EventLoop::run(std::optional<std::chrono::nanoseconds> timeout) {
  while (!state_->stop->load()) {
    if (auto result = dispatch(timeout); !result) return result;
  }
  return {};
}

LoopResult<SourceToken> LoopHandle::insert_fd(int fd, Interest interest,
                                              std::function<PostAction(Readiness)> callback) const {
  auto state = state_.lock();
  if (!state) return std::unexpected(LoopError{LoopErrorKind::Register, "the event loop is gone"});
  const std::uint64_t id = state->next_source++;
  epoll_event event{};
  event.events = (interest.read ? EPOLLIN : 0u) | (interest.write ? EPOLLOUT : 0u);
  event.data.u64 = id;
  if (::epoll_ctl(state->epoll_fd, EPOLL_CTL_ADD, fd, &event) < 0) {
    return std::unexpected(os_error(LoopErrorKind::Register, "epoll_ctl"));
  }
  auto source = std::make_shared<detail::Source>();
  source->fd = fd;
  source->callback = std::move(callback);
  state->sources.emplace(id, std::move(source));
  return SourceToken{id};
}

LoopResult<SourceToken> LoopHandle::insert_ping(
    PingSource source, std::function<PostAction(PingSource&, PingSource::Drained)> callback) const {
  const int fd = source.fd();
  return insert_fd(fd, Interest{},
                   [source = std::move(source), callback = std::move(callback)](Readiness) mutable {
                     return callback(source, source.drain());
                   });
}

void LoopHandle::remove(SourceToken token) const {
  if (auto state = state_.lock()) state->remove_source(token.id);
}

TimerToken LoopHandle::insert_timer(std::chrono::steady_clock::time_point deadline,
                                    std::function<TimeoutAction(std::chrono::steady_clock::time_point)> callback) const {
  auto state = state_.lock();
  if (!state) return TimerToken{};
  const std::uint64_t id = state->next_timer++;
  state->timers.emplace(id, detail::Timer{std::move(callback), deadline});
  state->heap.emplace(deadline, id);
  return TimerToken{id};
}

void LoopHandle::remove_timer(TimerToken token) const {
  if (auto state = state_.lock()) state->timers.erase(token.id);
}

void LoopHandle::insert_idle(std::function<void()> callback) const {
  if (auto state = state_.lock()) state->idles.push_back(std::move(callback));
}

void LoopHandle::set_before_sleep(std::function<void()> hook) const {
  if (auto state = state_.lock()) state->before_sleep = std::move(hook);
}

}  // namespace zeph_ce_linux::linux::event_loop
