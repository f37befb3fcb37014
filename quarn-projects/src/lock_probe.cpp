#include "quarn_projects/lock_probe.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "quarn_project_registry/lockfile.hpp"
#include "quarn_projects/loading.hpp"

namespace quarn_projects {
namespace {

// One mutex per path text ever probed; entries are never removed, so the
// map grows by one entry per distinct text.
struct LockProbeMutexes {
  std::mutex guard;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> by_path;
};

LockProbeMutexes& lock_probe_mutexes() {
  static LockProbeMutexes registry;
  return registry;
}

}  // namespace

bool is_project_locked(std::string_view project_path) {
  std::shared_ptr<std::mutex> probe;
  {
    auto& registry = lock_probe_mutexes();
    std::lock_guard lock(registry.guard);
    auto found = registry.by_path.find(project_path);
    if (found == registry.by_path.end()) {
      found = registry.by_path.emplace(std::string(project_path), std::make_shared<std::mutex>()).first;
    }
    probe = found->second;
  }
  // Our own probe takes the lock for an instant; a second probe of the same
  // text must not mistake that for an editor.
  std::lock_guard lock(*probe);
  return quarn_project_registry::lockfile_held(std::string(project_path));
}

std::optional<std::string> sole_open_project() {
  auto projects = load_projects();
  if (!projects) return std::nullopt;
  const Project* open = nullptr;
  for (const auto& project : *projects) {
    if (!is_project_locked(project.path)) continue;
    if (open != nullptr) return std::nullopt;
    open = &project;
  }
  if (open == nullptr) return std::nullopt;
  return open->path;
}

}  // namespace quarn_projects
