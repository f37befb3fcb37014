#pragma once

// Dedicated sessions: a thread of its own that acts as the main thread of a
// session, with its own foreground executor and run queue, running only the
// local tasks of that session.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "zeph_scheduler/executor.hpp"

namespace zeph_scheduler::scheduler {

// Called once, on the session's thread, with the session's executor; gives
// the session's root future.
using DedicatedStart = std::move_only_function<Async<executor::AnyValue>(executor::ForegroundExecutor)>;

// Starts a session with the scheduler's next session id on a new thread
// named "spawn_dedicated session SessionId(N)". The handle is a rendezvous:
// the root task is created on the new thread and delivered into it. The
// thread ends once nothing can send it work any more (the session's executor
// and every task of the session are gone). A panic in a session task ends
// that task only, and the thread goes on with its next one.
//
// Once the scheduler's sessions are closed (the program is quitting) no
// thread starts: the error is logged, `start` is dropped unrun and the
// handle never receives a task.
executor::Task<executor::AnyValue> spawn_dedicated(std::shared_ptr<Scheduler> scheduler, DedicatedStart start);

// The whole name of the calling session thread (the system keeps only its
// first 15 bytes); empty on any other thread.
const std::string& dedicated_thread_name();

// Closes `scheduler`'s sessions and waits at most `limit` for the running
// ones to end; true when none is left.
[[nodiscard]] bool join_dedicated_sessions(Scheduler& scheduler, std::chrono::nanoseconds limit);

}  // namespace zeph_scheduler::scheduler
