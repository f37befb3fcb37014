#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/log.hpp"
#include "quarn_zeph/projects_vcs.hpp"

namespace quarn_zeph::projects_vcs {
namespace {

using zeph_scheduler::Async;
using zeph_scheduler::LeafAwaiter;
using zeph_scheduler::Waker;
using zeph_scheduler::channel::Receiver;
using zeph_scheduler::executor::Task;

// The leaf of one collecting step: ready when a result is queued, when every
// sender is gone or when the deadline fired, and asked in that order.
class NextStep {
 public:
  NextStep(Receiver<BranchResult>& results, std::optional<Task<void>>& deadline)
      : results_(&results), deadline_(&deadline) {}

  bool poll_ready(const Waker& waker) {
    if (results_->poll_ready(waker)) return true;
    return deadline_->has_value() && (*deadline_)->poll_ready(waker);
  }

  BranchStep take() {
    auto [state, value] = results_->try_recv();
    if (state == Receiver<BranchResult>::TryRecv::Value) return std::move(*value);
    if (state == Receiver<BranchResult>::TryRecv::Disconnected) return AllWorkersFinished{};
    (*deadline_)->take();
    deadline_->reset();
    return DeadlineReached{};
  }

 private:
  Receiver<BranchResult>* results_;
  std::optional<Task<void>>* deadline_;
};

std::optional<BranchJob> take_job(BranchJobQueue& queue) {
  std::lock_guard lock(queue.mutex);
  if (queue.jobs.empty()) return std::nullopt;
  BranchJob job = std::move(queue.jobs.front());
  queue.jobs.pop_front();
  return job;
}

}  // namespace

bool start_detached_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

Async<void> run_branch_worker(std::shared_ptr<BranchJobQueue> queue, zeph_scheduler::channel::Sender<BranchResult> results,
                              BranchLookupFn lookup, LookupThreadStarter start_thread) {
  while (std::optional<BranchJob> job = take_job(*queue)) {
    auto [slot, answer] = zeph_scheduler::channel::oneshot<BranchLookup>();
    // Shared so the thread's work can be copied; the thread drops the slot
    // when it ends, answered or not, so the wait below always ends.
    auto shared_slot = std::make_shared<std::optional<zeph_scheduler::channel::OneshotSender<BranchLookup>>>(std::move(slot));
    const bool started = start_thread([slot = std::move(shared_slot), lookup, path = job->path, provider = job->vcs_provider] {
      try {
        BranchLookup outcome = lookup(path, provider);
        std::move(**slot).send(std::move(outcome));
      } catch (...) {
        // A lookup that fails outright answers like one that found nothing.
      }
      slot->reset();
    });
    // A lookup that cannot get a thread is answered at once, so the batch
    // never waits on it.
    BranchLookup outcome = Unavailable{};
    if (started) {
      std::optional<BranchLookup> received = co_await answer.recv();
      outcome = received ? std::move(*received) : BranchLookup(NoBranch{});
    }
    if (!results.send(BranchResult{std::move(job->path), std::move(outcome)})) break;
  }
}

Async<BranchStep> next_branch_result(Receiver<BranchResult>& results, std::optional<Task<void>>& deadline) {
  NextStep step(results, deadline);
  co_return co_await LeafAwaiter<NextStep>(step);
}

Async<BranchBatch> collect_branches(zeph_scheduler::executor::BackgroundExecutor background, std::vector<BranchJob> jobs,
                                    BranchBatchOptions options) {
  auto queue = std::make_shared<BranchJobQueue>();
  const std::size_t total = jobs.size();
  for (BranchJob& job : jobs) queue->jobs.push_back(std::move(job));
  auto [sender, receiver] = zeph_scheduler::channel::unbounded<BranchResult>();

  BranchBatch batch;
  batch.workers = std::min(total, kMaxBranchWorkers);
  for (std::size_t index = 0; index < batch.workers; ++index) {
    background
        .spawn([queue, sender, lookup = options.lookup, start = options.start_thread]() {
          return run_branch_worker(queue, sender, lookup, start);
        })
        .detach();
  }
  // Only the workers hold senders now, so the channel closes with the last of them.
  { auto dropped = std::move(sender); }

  std::optional<Task<void>> deadline = background.timer(options.deadline);
  while (true) {
    BranchStep step = co_await next_branch_result(receiver, deadline);
    if (auto* result = std::get_if<BranchResult>(&step)) {
      batch.results.emplace_back(std::move(result->path), std::move(result->lookup));
      continue;
    }
    if (std::holds_alternative<DeadlineReached>(step)) {
      // Workers end after the lookup they are running; its result is dropped.
      {
        std::lock_guard lock(queue->mutex);
        queue->jobs.clear();
      }
      batch.hit_deadline = true;
      foundation::log::warn(foundation::log::Target::here(),
                            "branch batch hit its deadline: " + std::to_string(batch.results.size()) + " of " +
                                std::to_string(total) + " answered");
    }
    break;
  }
  co_return batch;
}

}  // namespace quarn_zeph::projects_vcs
