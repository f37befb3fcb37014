#include "quarn_projects/project_info.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "log_lines.hpp"
#include "quarn_projects/folder_facts.hpp"

namespace quarn_projects {

namespace {

std::mutex& in_flight_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::string, std::less<>>& in_flight() {
  static std::set<std::string, std::less<>> paths;
  return paths;
}

RereadVersion give_up(std::string_view reason) {
  if (detail::logging_on()) {
    detail::write_log(detail::kProjectsTarget, "open-time project version re-read: " + std::string(reason));
  }
  return {};
}

}  // namespace

RereadVersion reread_version_on_open(std::string_view path, std::chrono::nanoseconds limit,
                                     const VersionFileReader& reader) {
  // A re-read stuck on a slow disk keeps its path here until it ends, so
  // later opens of the same project do not pile more threads onto it.
  const std::string key(path);
  {
    std::lock_guard lock(in_flight_mutex());
    if (!in_flight().insert(key).second) return give_up("still-in-flight");
  }
  using Read = std::expected<EditorVersionFacts, VersionReadFailure>;
  auto promise = std::make_shared<std::promise<Read>>();
  std::future<Read> answer = promise->get_future();
  try {
    std::thread([promise, key, reader] {
      Read result = reader ? reader(key) : read_project_editor_version(key);
      {
        std::lock_guard lock(in_flight_mutex());
        in_flight().erase(key);
      }
      promise->set_value(std::move(result));
    }).detach();
  } catch (const std::system_error&) {
    // Without a worker the folder is not read here either: a hung disk
    // would hang the open.
    std::lock_guard lock(in_flight_mutex());
    in_flight().erase(key);
    return give_up("timed-out");
  }
  if (answer.wait_for(limit) != std::future_status::ready) return give_up("timed-out");
  Read result = answer.get();
  if (!result) return give_up(version_read_failure_label(result.error()));
  return {std::move(result->version), std::move(result->revision)};
}

}  // namespace quarn_projects
