#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zeph_scheduler/async.hpp"
#include "zeph_scheduler/channel.hpp"
#include "zeph_scheduler/executor.hpp"

// The branch each listed project's working copy is on. Finding one runs a
// version-control client, so every lookup runs on a thread of its own, never
// on an executor thread; a batch of lookups ends after 20 seconds however
// slow the clients are.
namespace quarn_zeph::projects_vcs {

struct BranchJob {
  std::string path;
  std::optional<std::string> vcs_provider;  // the project record's vcsProvider
};

struct Branch {
  std::string name;
  friend bool operator==(const Branch&, const Branch&) = default;
};
// Source control was examined and has no branch to show.
struct NoBranch {
  friend bool operator==(const NoBranch&, const NoBranch&) = default;
};
// The branch cannot be known (Perforce, or git cannot run).
struct Unavailable {
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
using BranchLookup = std::variant<Branch, NoBranch, Unavailable>;

struct BranchResult {
  std::string path;
  BranchLookup lookup;
};

// The jobs of one batch, taken from the front by every worker.
struct BranchJobQueue {
  std::mutex mutex;
  std::deque<BranchJob> jobs;
};

using BranchLookupFn = std::function<BranchLookup(const std::string& path, const std::optional<std::string>& provider)>;
// Starts `work` on a new detached thread; false when no thread could start.
using LookupThreadStarter = std::function<bool(std::function<void()> work)>;

// Blocking: the branch of one project folder. "perforce" is unavailable;
// "vorna-version-control" reads the workspace selector in the folder's
// `.morvel`; anything else asks git for the short name of the symbolic HEAD
// (a detached head has no branch; outside a working tree there is no branch
// when git itself runs, else it is unavailable).
BranchLookup refresh_vcs_badges(const std::filesystem::path& folder, const std::optional<std::string>& vcs_provider);

// A new detached thread per call; false when the system refuses one.
bool start_detached_thread(std::function<void()> work);

// One worker of a batch: takes jobs until the queue is empty or nobody
// listens any more, each lookup on a thread of its own whose answer it
// awaits without holding its executor thread.
zeph_scheduler::Async<void> run_branch_worker(std::shared_ptr<BranchJobQueue> queue,
                                              zeph_scheduler::channel::Sender<BranchResult> results,
                                              BranchLookupFn lookup = refresh_vcs_badges,
                                              LookupThreadStarter start_thread = start_detached_thread);

// What one step of the collecting loop saw.
struct AllWorkersFinished {};
struct DeadlineReached {};
using BranchStep = std::variant<BranchResult, AllWorkersFinished, DeadlineReached>;

// Waits for the next result, the end of every worker or the deadline, tested
// in that order on each poll, so a result that is there is taken before a
// fired deadline is reported. The fired timer is discarded.
zeph_scheduler::Async<BranchStep> next_branch_result(
    zeph_scheduler::channel::Receiver<BranchResult>& results,
    std::optional<zeph_scheduler::executor::Task<void>>& deadline);

inline constexpr std::size_t kMaxBranchWorkers = 8;
inline constexpr std::chrono::seconds kBranchBatchDeadline{20};

struct BranchBatchOptions {
  std::chrono::nanoseconds deadline = kBranchBatchDeadline;
  BranchLookupFn lookup = refresh_vcs_badges;
  LookupThreadStarter start_thread = start_detached_thread;
};

struct BranchBatch {
  std::vector<std::pair<std::string, BranchLookup>> results;  // in the order they arrived
  std::size_t workers = 0;
  bool hit_deadline = false;
};

// The batch of the projects list: min(jobs, 8) workers on the background
// executor and a deadline; at the deadline the jobs still queued are
// dropped, "branch batch hit its deadline: {answered} of {total} answered"
// is logged, and the results so far are returned.
zeph_scheduler::Async<BranchBatch> collect_branches(zeph_scheduler::executor::BackgroundExecutor background,
                                                    std::vector<BranchJob> jobs, BranchBatchOptions options = {});

}  // namespace quarn_zeph::projects_vcs
