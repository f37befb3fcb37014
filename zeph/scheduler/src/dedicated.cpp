#include "zeph_scheduler/dedicated.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"

namespace zeph_scheduler::scheduler {

using executor::AnyValue;
using executor::Runnable;
using executor::Task;

bool DedicatedSessions::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++running_;
  return true;
}

void DedicatedSessions::leave() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  ended_.notify_all();
}

bool DedicatedSessions::close_and_wait(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  return ended_.wait_for(lock, limit, [&] { return running_ == 0; });
}

std::size_t DedicatedSessions::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

namespace {

thread_local std::string session_thread_name;

// Parks the session's thread until its channel may have something.
class ThreadParker final : public WakeTarget {
 public:
  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    ready_.notify_one();
  }
  void park() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return woken_; });
    woken_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool woken_ = false;
};

struct SessionStart {
  std::shared_ptr<Scheduler> scheduler;
  DedicatedStart start;
  executor::RendezvousSender<AnyValue> delivery;
  SessionId session;
};

// The root future together with the closure that made it: a coroutine
// lambda's captures live in the closure, so the closure goes only when the
// task lets go of its future, and stays where it was when it was called
// (a function object may hold it inline and move it along).
struct RootCall {
  std::unique_ptr<DedicatedStart> start;
  Async<AnyValue> future;
  Async<AnyValue> operator()() { return std::move(future); }
};

void run_session(SessionStart init, std::shared_ptr<DedicatedSessions> sessions) {
  struct Leave {
    DedicatedSessions& sessions;
    ~Leave() { sessions.leave(); }
  } leave{*sessions};

  auto [sender, receiver] = channel::unbounded<Runnable>();
  try {
    // A send without a receiver drops the runnable, which cancels its task.
    executor::ScheduleFn schedule = [sender = std::move(sender)](Runnable runnable) { sender.send(std::move(runnable)); };
    RootCall root{std::make_unique<DedicatedStart>(std::move(init.start)), {}};
    root.future = (*root.start)(executor::ForegroundExecutor(init.scheduler, schedule, init.session));
    auto task = executor::spawn_raw(std::move(root), std::move(schedule), std::source_location::current(),
                                    current_thread_id());
    std::move(init.delivery).deliver(std::move(task));
  } catch (const foundation::PanicError&) {
    // The start-up panicked (the hook has logged it): there is no root task;
    // the thread still runs what the start-up had spawned, then ends.
  }
  init.scheduler.reset();

  auto parker = std::make_shared<ThreadParker>();
  const Waker waker(parker);
  for (;;) {
    auto [state, runnable] = receiver.try_recv();
    if (state == channel::Receiver<Runnable>::TryRecv::Value) {
      executor::run_at_task_boundary(std::move(*runnable));
    } else if (state == channel::Receiver<Runnable>::TryRecv::Disconnected) {
      return;
    } else if (!receiver.poll_ready(waker)) {
      parker->park();
    }
  }
}

}  // namespace

const std::string& dedicated_thread_name() { return session_thread_name; }

Task<AnyValue> spawn_dedicated(std::shared_ptr<Scheduler> scheduler, DedicatedStart start) {
  auto [handle, delivery] = executor::rendezvous<AnyValue>();
  auto sessions = scheduler->dedicated_sessions();
  if (!sessions->enter()) {
    foundation::log::error("zeph_scheduler", "failed to spawn dedicated thread");
    return std::move(handle);
  }
  const SessionId session = scheduler->next_session_id();
  std::ostringstream name;
  name << "spawn_dedicated session " << session;
  SessionStart init{std::move(scheduler), std::move(start), std::move(delivery), session};
  try {
    std::thread([init = std::move(init), sessions, name = name.str()]() mutable {
      session_thread_name = name;
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      run_session(std::move(init), std::move(sessions));
    }).detach();
  } catch (const std::system_error&) {
    foundation::fatal("failed to spawn dedicated thread");
  }
  return std::move(handle);
}

bool join_dedicated_sessions(Scheduler& scheduler, std::chrono::nanoseconds limit) {
  return scheduler.dedicated_sessions()->close_and_wait(limit);
}

}  // namespace zeph_scheduler::scheduler
