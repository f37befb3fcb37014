#include "quarn_editors/availability.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>

namespace quarn_editors::availability {
namespace {

enum class PathState { Exists, Absent, Error };

PathState path_state(const std::string& path, struct stat* status = nullptr) {
  struct stat local {};
  if (::stat(path.c_str(), status != nullptr ? status : &local) == 0) return PathState::Exists;
  return errno == ENOENT || errno == ENOTDIR ? PathState::Absent : PathState::Error;
}

std::string parent_of(const std::string& path) {
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : parent.substr(0, slash);
}

bool is_mount_point(const std::string& path) {
  struct stat self {};
  struct stat parent {};
  if (::stat(path.c_str(), &self) != 0 || ::stat(parent_of(path).c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

}  // namespace

const std::vector<RemovableRoot>& removable_roots() {
  static const std::vector<RemovableRoot> roots = {{"/Volumes", 1}, {"/media", 2}, {"/mnt", 1}, {"/run/media", 2}};
  return roots;
}

LocationAvailability probe_location(std::string_view location) { return probe_location(location, removable_roots()); }

LocationAvailability probe_location(std::string_view location, const std::vector<RemovableRoot>& roots) {
  if (location.empty() || location.front() != '/') return LocationAvailability::Unavailable;
  std::string path(location);
  switch (path_state(path)) {
    case PathState::Exists: return LocationAvailability::Present;
    case PathState::Error: return LocationAvailability::Unavailable;
    case PathState::Absent: break;
  }
  std::string ancestor = path;
  while (true) {
    const std::string parent = parent_of(ancestor);
    if (parent.empty() || parent == ancestor) return LocationAvailability::Unavailable;
    ancestor = parent;
    const PathState state = path_state(ancestor);
    if (state == PathState::Exists) break;
    if (state == PathState::Error) return LocationAvailability::Unavailable;
  }
  std::string normalised = ancestor;
  for (char& c : normalised) {
    if (c == '\\') c = '/';
  }
  while (!normalised.empty() && normalised.back() == '/') normalised.pop_back();
  for (const auto& root : roots) {
    if (normalised == root.path) return LocationAvailability::Unavailable;
  }
  for (const auto& root : roots) {
    const std::string prefix = root.path + "/";
    if (!normalised.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(normalised).substr(prefix.size());
    const std::size_t components = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1;
    if (components > root.mount_depth) return LocationAvailability::Missing;
    return is_mount_point(normalised) ? LocationAvailability::Missing : LocationAvailability::Unavailable;
  }
  return LocationAvailability::Missing;
}

namespace {

using Clock = std::chrono::steady_clock;

struct Limits {
  std::atomic<std::int64_t> deadline_ms{2000};
  std::atomic<std::int64_t> stuck_ms{2000};
};
Limits& limits() {
  static Limits instance;
  return instance;
}

}  // namespace

struct LateAnswers::Channel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::pair<std::size_t, LocationAvailability>> answers;
  bool listening = true;

  // False when nobody listens any more.
  bool send(std::size_t index, LocationAvailability answer) {
    {
      std::lock_guard lock(mutex);
      if (!listening) return false;
      answers.emplace_back(index, answer);
    }
    arrived.notify_all();
    return true;
  }
  std::optional<std::pair<std::size_t, LocationAvailability>> receive_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    if (!arrived.wait_until(lock, deadline, [&] { return !answers.empty(); })) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void close() {
    std::lock_guard lock(mutex);
    listening = false;
  }
};

// The receiving end: when the last holder lets go, the workers stop sending.
struct LateAnswers::Receiver {
  explicit Receiver(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { channel->close(); }
  std::shared_ptr<Channel> channel;
};

namespace {

using Channel = LateAnswers::Channel;
using Receiver = LateAnswers::Receiver;


struct Waiter {
  std::shared_ptr<Channel> channel;
  std::size_t index;
};

struct RunningProbe {
  Clock::time_point started;
  std::vector<Waiter> waiters;
};

// The probes running now, by location: a probe stuck on a dead mount is
// met here by later batches instead of being started again.
struct InFlight {
  std::mutex mutex;
  std::map<std::string, RunningProbe, std::less<>> probes;
};
InFlight& in_flight() {
  static InFlight instance;
  return instance;
}

enum class Mode { Cancel, Background };

struct Batch {
  std::vector<std::string> locations;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> stuck{0};
  Mode mode = Mode::Cancel;
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  // Slots answered Unavailable for now while waiting on a stuck probe; set
  // before that answer is sent, so the receiver sees it with the answer.
  std::unique_ptr<std::atomic<bool>[]> waiting;
};

LocationAvailability probe_once(Batch& batch, const std::string& location, std::size_t index) {
  InFlight& registry = in_flight();
  std::unique_lock lock(registry.mutex);
  auto running = registry.probes.find(location);
  if (running == registry.probes.end()) {
    registry.probes.emplace(location, RunningProbe{Clock::now(), {}});
    lock.unlock();
    const LocationAvailability answer = probe_location(location);
    lock.lock();
    auto done = registry.probes.find(location);
    std::vector<Waiter> waiters = std::move(done->second.waiters);
    registry.probes.erase(done);
    lock.unlock();
    for (const Waiter& waiter : waiters) (void)waiter.channel->send(waiter.index, answer);
    return answer;
  }
  if (Clock::now() - running->second.started < std::chrono::milliseconds(limits().stuck_ms.load())) {
    lock.unlock();
    return probe_location(location);
  }
  if (batch.mode == Mode::Background) {
    running->second.waiters.push_back(Waiter{batch.channel, index});
    batch.waiting[index].store(true);
    batch.stuck.fetch_add(1);
  }
  return LocationAvailability::Unavailable;
}

void probe_worker(const std::shared_ptr<Batch>& batch) {
  for (;;) {
    const std::size_t index = batch->next.fetch_add(1);
    if (index >= batch->locations.size()) return;
    const LocationAvailability answer = probe_once(*batch, batch->locations[index], index);
    if (!batch->channel->send(index, answer)) return;
  }
}

BackgroundCheck probe_batch(const std::vector<std::string>& locations, Mode mode) {
  BackgroundCheck result;
  result.answers.assign(locations.size(), LocationAvailability::Unavailable);
  if (locations.empty()) return result;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits().deadline_ms.load());
  auto batch = std::make_shared<Batch>();
  batch->locations = locations;
  batch->mode = mode;
  batch->waiting = std::make_unique<std::atomic<bool>[]>(locations.size());
  auto receiver = std::make_shared<Receiver>(batch->channel);

  std::size_t started = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(locations.size(), 4); ++i) {
    try {
      std::thread([batch] {
        // Thread names are limited to 15 bytes.
        ::pthread_setname_np(::pthread_self(), "editor-availabi");
        probe_worker(batch);
      }).detach();
      ++started;
    } catch (const std::system_error&) {
    }
  }
  if (started == 0) return result;

  std::size_t received = 0;
  std::vector<bool> answered(locations.size(), false);
  while (received < locations.size()) {
    auto answer = batch->channel->receive_until(deadline);
    if (!answer) break;
    result.answers[answer->first] = answer->second;
    answered[answer->first] = true;
    ++received;
  }
  if (received == locations.size() && batch->stuck.load() == 0) return result;
  if (mode == Mode::Cancel) {
    batch->next.store(locations.size());
  } else {
    result.late.emplace(receiver);
    result.awaited.resize(locations.size());
    for (std::size_t i = 0; i < locations.size(); ++i) result.awaited[i] = !answered[i] || batch->waiting[i].load();
  }
  return result;
}

}  // namespace

std::optional<std::pair<std::size_t, LocationAvailability>> LateAnswers::next(std::chrono::milliseconds limit) {
  return receiver_->channel->receive_until(Clock::now() + limit);
}

LocationAvailability location_availability(std::string_view location) {
  return probe_batch({std::string(location)}, Mode::Cancel).answers.front();
}

std::vector<LocationAvailability> check_locations(const std::vector<std::string>& locations) {
  return probe_batch(locations, Mode::Cancel).answers;
}

BackgroundCheck check_locations_background(const std::vector<std::string>& locations) {
  return probe_batch(locations, Mode::Background);
}

void set_batch_limits(std::chrono::milliseconds deadline, std::chrono::milliseconds stuck_after) {
  limits().deadline_ms.store(deadline.count());
  limits().stuck_ms.store(stuck_after.count());
}

}  // namespace quarn_editors::availability
