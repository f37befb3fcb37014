#include "zeph_ce_linux/linux/dispatcher.hpp"

#include <pthread.h>
#include <sched.h>

#include <deque>
#include <string>
#include <system_error>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph/log.hpp"

namespace zeph_ce_linux::linux::dispatcher {

namespace {

constexpr std::string_view kLogTarget = "zeph_ce_linux::linux::dispatcher";

void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

std::thread start_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    foundation::fatal("failed to spawn thread");
  }
}

// The timer thread: its own event loop, fed by the dispatcher's channel. A
// delay counts from when the message arrives here; each timer runs its
// runnable on this thread and is gone. The loop ends when the dispatcher
// drops its sender.
void timer_thread_main(event_loop::Channel<TimerAfter> channel, LinuxDispatcher::Options::TimerFaults faults) {
  auto loop = event_loop::EventLoop::create();
  if (!loop) foundation::fatal("Failed to initialize timer loop!");
  auto handle = loop->handle();
  auto signal = loop->signal();
  const auto insert = [&] {
    return handle.insert_channel<TimerAfter>(
        std::move(channel), [handle, signal, faults](std::optional<TimerAfter> message) {
          if (!message) {
            signal.stop();
            return;
          }
          const auto delay = std::chrono::seconds(message->seconds) + std::chrono::nanoseconds(message->nanoseconds);
          auto runnable = std::make_shared<Runnable>(std::move(message->runnable));
          auto token = faults.refuse_timer
                           ? event_loop::TimerToken{}
                           : handle.insert_timer(std::chrono::steady_clock::now() + delay, [runnable](auto) {
                               zeph_scheduler::executor::run_at_task_boundary(std::move(*runnable));
                               return event_loop::TimeoutAction::drop();
                             });
          if (token.id == 0) foundation::fatal("Failed to start timer");
        });
  };
  const bool registered = !faults.refuse_channel && insert().has_value();
  if (!registered) foundation::fatal("Failed to start timer thread");
  if (auto ended = loop->run(); !ended) zeph::log_error_with_location(ended.error().text());
}

}  // namespace

std::optional<std::size_t> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

std::size_t worker_count(std::optional<std::size_t> available) {
  if (!available || *available < 3) return 2;
  return *available;
}

void worker_loop(zeph::queue::RunnableReceiver receiver) {
  while (auto runnable = receiver.recv()) zeph_scheduler::executor::run_at_task_boundary(std::move(*runnable));
}

std::optional<Runnable> PriorityQueueLoopSender::send(zeph::queue::Priority priority, Runnable runnable) const {
  if (auto refused = sender_.send(priority, std::move(runnable))) return refused;
  ping_.ping();
  return std::nullopt;
}

PriorityQueueLoopReceiver::~PriorityQueueLoopReceiver() {
  if (!receiver_) return;
  // Dropped with the state's lock released: a runnable's end may queue more.
  std::deque<Runnable> dropped;
  receiver_->take_all_if_last(dropped);
}

PriorityQueueLoopReceiver::Pass PriorityQueueLoopReceiver::drain(const std::function<void(Runnable)>& on_runnable) {
  Pass pass;
  if (!receiver_) return pass;
  auto receiver = receiver_->clone();
  for (;;) {
    auto result = receiver.try_recv();
    if (result.disconnected) {
      pass.disconnected = true;
      break;
    }
    if (!result.item) break;
    ++pass.handed_on;
    on_runnable(std::move(*result.item));
  }
  return pass;
}

event_loop::LoopResult<event_loop::SourceToken> PriorityQueueLoopReceiver::register_in(
    PriorityQueueLoopReceiver receiver, const event_loop::LoopHandle& handle,
    std::function<void(Runnable)> on_runnable) {
  auto shared = std::make_shared<PriorityQueueLoopReceiver>(std::move(receiver));
  event_loop::PingSource source = shared->source();
  return handle.insert_ping(
      std::move(source), [shared, on_runnable = std::move(on_runnable)](event_loop::PingSource& self,
                                                                          event_loop::PingSource::Drained drained) {
        if (!drained.pinged) return drained.closed ? event_loop::PostAction::Remove : event_loop::PostAction::Continue;
        const Pass pass = shared->drain(on_runnable);
        if (pass.disconnected) return event_loop::PostAction::Remove;
        if (pass.handed_on == 0) {
          return drained.closed ? event_loop::PostAction::Remove : event_loop::PostAction::Continue;
        }
        // Whatever arrives between this pass and the next wait is picked up
        // by one more pass instead of one more ping each.
        self.ping_self();
        return event_loop::PostAction::Continue;
      });
}

std::pair<PriorityQueueLoopSender, PriorityQueueLoopReceiver> priority_queue_pair() {
  auto ping = event_loop::make_ping();
  if (!ping) foundation::fatal("Failed to create a Ping.");
  auto [sender, receiver] = zeph::queue::priority_queue<Runnable>();
  return {PriorityQueueLoopSender(std::move(sender), std::move(ping->first)),
          PriorityQueueLoopReceiver(std::move(receiver), std::move(ping->second))};
}

LinuxDispatcher::LinuxDispatcher(PriorityQueueLoopSender main_sender, Options options)
    : main_sender_(std::move(main_sender)) {
  auto [background_sender, template_receiver] = zeph::queue::priority_queue<Runnable>();
  background_sender_.emplace(std::move(background_sender));

  workers_ = options.exact_workers
                 ? *options.exact_workers
                 : worker_count(options.available_processors ? *options.available_processors : available_processors());
  for (std::size_t i = 0; i < workers_; ++i) {
    // Workers end on their own once the queue is empty with no sender left,
    // and never hold up the program's exit.
    start_thread([receiver = template_receiver.clone(), i]() mutable {
      name_thread("Worker-" + std::to_string(i));
      worker_loop(std::move(receiver));
    }).detach();
  }

  auto timer_channel = event_loop::channel<TimerAfter>();
  if (!timer_channel) foundation::fatal("Failed to create a Ping.");
  timer_sender_.emplace(std::move(timer_channel->first));
  threads_.push_back(start_thread([channel = std::make_shared<event_loop::Channel<TimerAfter>>(
                                       std::move(timer_channel->second)),
                                   faults = options.timer_faults]() mutable {
    name_thread("Timer");
    timer_thread_main(std::move(*channel), faults);
  }));
  // `template_receiver` goes at the end of this scope: the receiver count is
  // then the number of workers.
  main_thread_ = zeph_scheduler::current_thread_id();
}

LinuxDispatcher::~LinuxDispatcher() {
  timer_sender_.reset();
  for (auto& thread : threads_) {
    // A timer's task may hold the last reference to the dispatcher and end
    // on the timer thread itself: that thread finishes its loop on its own.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  background_sender_.reset();
}

bool LinuxDispatcher::is_main_thread() { return zeph_scheduler::current_thread_id() == main_thread_; }

void LinuxDispatcher::dispatch(Runnable runnable, Priority priority) {
  if (auto refused = background_sender_->send(priority, std::move(runnable))) {
    refused->forget();
    foundation::fatal("blocking sender returned without value");
  }
}

void LinuxDispatcher::dispatch_on_main_thread(Runnable runnable, Priority priority) {
  // The event loop is gone. A main-thread task's future must not be dropped
  // on this thread, so the runnable is neither run nor dropped.
  if (auto refused = main_sender_.send(priority, std::move(runnable))) refused->forget();
}

void LinuxDispatcher::dispatch_after(std::chrono::nanoseconds delay, Runnable runnable) {
  if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
  TimerAfter message{.seconds = static_cast<std::uint64_t>(seconds.count()),
                     .nanoseconds = static_cast<std::uint32_t>((delay - seconds).count()),
                     .runnable = std::move(runnable)};
  if (auto refused = timer_sender_->send(std::move(message))) refused->runnable.forget();
}

void LinuxDispatcher::spawn_realtime(std::function<void()> work) {
  start_thread([work = std::move(work)] {
    sched_param param{};
    param.sched_priority = 65;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
      foundation::log::warn(kLogTarget, "failed to set realtime thread priority");
    }
    work();
  }).detach();
}

}  // namespace zeph_ce_linux::linux::dispatcher
