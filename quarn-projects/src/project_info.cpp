#include "quarn_projects/project_info.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "quarn_projects/folder_checks.hpp"
#include "quarn_proc/log.hpp"

namespace quarn_projects {

RereadVersion reread_version_on_open(std::string_view path, std::chrono::milliseconds limit) {
  // A re-read stuck on a slow disk keeps its path here until it ends, so
  // later opens of the same project do not pile more threads onto it.
  static std::mutex in_flight_mutex;
  static std::set<std::string, std::less<>> in_flight;
  const std::string key(path);
  {
    std::lock_guard lock(in_flight_mutex);
    if (!in_flight.insert(key).second) {
      quarn_proc::log::warn("project_refresh", "open-time project version re-read: still-in-flight");
      return {};
    }
  }
  auto promise = std::make_shared<std::promise<RereadVersion>>();
  std::future<RereadVersion> answer = promise->get_future();
  try {
    std::thread([promise, key] {
      RereadVersion result;
      if (auto file = read_version_file(key)) result = {file->editor_version, file->revision};
      {
        std::lock_guard lock(in_flight_mutex);
        in_flight.erase(key);
      }
      promise->set_value(std::move(result));
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(in_flight_mutex);
    in_flight.erase(key);
    return {};
  }
  if (answer.wait_for(limit) != std::future_status::ready) {
    quarn_proc::log::warn("project_refresh", "open-time project version re-read: timed-out");
    return {};
  }
  return answer.get();
}

}  // namespace quarn_projects
