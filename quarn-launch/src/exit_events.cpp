#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "launch_ids.hpp"
#include "quarn_launch/spawn.hpp"

namespace quarn_launch {
namespace {

struct EventQueue {
  std::mutex mutex;
  std::vector<EditorExitEvent> events;
};

EventQueue& queue() {
  static EventQueue instance;
  return instance;
}

struct CreateEntry {
  Registration current;
  std::vector<std::uint64_t> ended;  // replaced creates whose editors have ended
  bool busy = false;
  std::size_t waiting = 0;  // registrations held back while busy
};

struct CreateRegistry {
  std::mutex mutex;
  std::condition_variable idle;
  std::map<std::string, CreateEntry, std::less<>> entries;
};

CreateRegistry& registry() {
  static CreateRegistry instance;
  return instance;
}

void drop_when_idle(CreateRegistry& reg, std::map<std::string, CreateEntry, std::less<>>::iterator entry) {
  if (!entry->second.current.registered && entry->second.ended.empty() && !entry->second.busy &&
      entry->second.waiting == 0) {
    reg.entries.erase(entry);
  }
}

}  // namespace

std::size_t detail::creates_waiting(std::string_view project_path) {
  CreateRegistry& reg = registry();
  std::lock_guard lock(reg.mutex);
  const auto entry = reg.entries.find(project_path);
  return entry == reg.entries.end() ? 0 : entry->second.waiting;
}

void push_exit_event(EditorExitEvent event) {
  std::lock_guard lock(queue().mutex);
  queue().events.push_back(std::move(event));
}

std::vector<EditorExitEvent> take_exit_events() {
  std::lock_guard lock(queue().mutex);
  return std::exchange(queue().events, {});
}

std::vector<EditorExitEvent> take_settled_exit_events() {
  std::lock_guard lock(queue().mutex);
  std::vector<EditorExitEvent> settled;
  std::vector<EditorExitEvent> early;
  for (auto& event : queue().events) (event.early ? early : settled).push_back(std::move(event));
  queue().events = std::move(early);
  return settled;
}

bool has_exit_events() {
  std::lock_guard lock(queue().mutex);
  return !queue().events.empty();
}

LaunchKind register_pending_create(std::string_view project_path) {
  const std::uint64_t id = detail::next_launch_id();
  CreateRegistry& reg = registry();
  std::unique_lock lock(reg.mutex);
  auto entry = reg.entries.find(project_path);
  // The application is still dealing with a failed create of this path.
  if (entry != reg.entries.end() && entry->second.busy) {
    // The entry stays while it is counted, so it is the same one after the wait.
    ++entry->second.waiting;
    reg.idle.wait(lock, [&] { return !entry->second.busy; });
    --entry->second.waiting;
  }
  if (entry == reg.entries.end()) entry = reg.entries.emplace(std::string(project_path), CreateEntry{}).first;
  const Registration replaced = entry->second.current;
  entry->second.current = Registration{true, id};
  return LaunchKind{LaunchKind::Type::Create, std::string(project_path), id, replaced};
}

void finish_pending_create(const LaunchKind& create) {
  CreateRegistry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto entry = reg.entries.find(create.path);
  if (entry == reg.entries.end() || entry->second.current != Registration{true, create.id}) return;
  entry->second.current = create.replaced;
  auto& ended = entry->second.ended;
  if (create.replaced.registered) {
    if (auto found = std::find(ended.begin(), ended.end(), create.replaced.id); found != ended.end()) {
      ended.erase(found);
      push_exit_event(EditorExitEvent{create.path, create.replaced.id, false, 0});
    }
  }
  drop_when_idle(reg, entry);
}

bool begin_failed_create_handling(std::string_view project_path, std::uint64_t id) {
  CreateRegistry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto entry = reg.entries.find(project_path);
  if (entry == reg.entries.end()) entry = reg.entries.emplace(std::string(project_path), CreateEntry{}).first;
  if (entry->second.current == Registration{true, id}) {
    entry->second.busy = true;
    return true;
  }
  auto& ended = entry->second.ended;
  if (std::find(ended.begin(), ended.end(), id) == ended.end()) ended.push_back(id);
  return false;
}

void end_failed_create_handling(std::string_view project_path) {
  CreateRegistry& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    auto entry = reg.entries.find(project_path);
    if (entry != reg.entries.end()) {
      entry->second.busy = false;
      drop_when_idle(reg, entry);
    }
  }
  reg.idle.notify_all();
}

}  // namespace quarn_launch
