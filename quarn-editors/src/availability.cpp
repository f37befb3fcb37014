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

struct RemovableRoot {
  std::string_view path;
  std::size_t mount_depth;
};
constexpr std::array<RemovableRoot, 4> kRemovableRoots = {
    RemovableRoot{"/Volumes", 1}, {"/media", 2}, {"/mnt", 1}, {"/run/media", 2}};

}  // namespace

LocationAvailability probe_location(std::string_view location) {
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
  for (const auto& root : kRemovableRoots) {
    if (normalised == root.path) return LocationAvailability::Unavailable;
  }
  for (const auto& root : kRemovableRoots) {
    const std::string prefix = std::string(root.path) + "/";
    if (!normalised.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(normalised).substr(prefix.size());
    const std::size_t components = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1;
    if (components > root.mount_depth) return LocationAvailability::Missing;
    return is_mount_point(normalised) ? LocationAvailability::Missing : LocationAvailability::Unavailable;
  }
  return LocationAvailability::Missing;
}

LocationAvailability location_availability(std::string_view location) {
  // The probe may hang on a dead mount: it runs detached and owns what it
  // uses, so giving up on it leaves nothing dangling.
  auto promise = std::make_shared<std::promise<LocationAvailability>>();
  std::future<LocationAvailability> answer = promise->get_future();
  try {
    std::thread([promise, path = std::string(location)] { promise->set_value(probe_location(path)); }).detach();
  } catch (const std::system_error&) {
    return LocationAvailability::Unavailable;
  }
  if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return LocationAvailability::Unavailable;
  return answer.get();
}

}  // namespace quarn_editors::availability
