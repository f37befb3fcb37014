// The editor disk stamp: one pass over the install roots, the store
// documents and the listed locations, with probes on a worker pool that a
// pass waits for only until its deadline.

#include "quarn_editors/disk_stamp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "foundation/panic.hpp"
#include "quarn_editor_discovery/discovery.hpp"
#include "quarn_editors/editor_list.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_proc/blocking_pool.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors::disk_stamp {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using availability::LocationAvailability;

// Components without empty and "." ones: a doubled or trailing "/" changes
// nothing.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    if (!part.empty() && part != ".") parts.push_back(part.native());
  }
  return parts;
}

bool same_path(const fs::path& a, const fs::path& b) { return a.native() == b.native() || components(a) == components(b); }

quarn_proc::BlockingPool& pool() {
  static auto* workers = new quarn_proc::BlockingPool("editor-disk-stamp", 8);  // lives as long as the process
  return *workers;
}

// One answer travelling from a job to the pass that waits for it. The job
// sends while holding its probe map's lock, and the pass gives up while
// holding the same lock, so an answer is either received or stored in the
// map for the next pass, never lost.
template <typename Answer>
struct Channel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<Answer> answer;
  bool receiver_gone = false;

  bool send(Answer value) {
    {
      std::lock_guard lock(mutex);
      if (receiver_gone) return false;
      answer = std::move(value);
    }
    arrived.notify_one();
    return true;
  }
  std::optional<Answer> wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    arrived.wait_until(lock, deadline, [&] { return answer.has_value(); });
    return std::exchange(answer, std::nullopt);
  }
  std::optional<Answer> take_and_hang_up() {
    std::lock_guard lock(mutex);
    receiver_gone = true;
    return std::exchange(answer, std::nullopt);
  }
};

struct Pending {};

template <typename Answer>
struct ProbeMap {
  std::mutex mutex;
  std::unordered_map<std::string, std::variant<Pending, Answer>> entries;
};

template <typename Answer>
std::shared_ptr<ProbeMap<Answer>>& probe_map() {
  static auto* map = new std::shared_ptr<ProbeMap<Answer>>(std::make_shared<ProbeMap<Answer>>());
  return *map;
}

// What a pass holds for one key: an answer already, or a channel to wait on,
// or nothing (undetermined).
template <typename Answer>
struct Started {
  std::optional<Answer> answer;
  std::shared_ptr<Channel<Answer>> channel;
};

template <typename Answer>
Started<Answer> start_probe(const std::string& key, std::function<Answer(const std::string&)> probe) {
  const std::shared_ptr<ProbeMap<Answer>> map = probe_map<Answer>();
  auto channel = std::make_shared<Channel<Answer>>();
  {
    std::lock_guard lock(map->mutex);
    auto found = map->entries.find(key);
    if (found != map->entries.end()) {
      if (auto* finished = std::get_if<Answer>(&found->second)) {
        Answer answer = std::move(*finished);
        map->entries.erase(found);
        return {std::move(answer), nullptr};
      }
      return {};  // still running for an earlier pass
    }
    map->entries.emplace(key, Pending{});
  }
  auto submitted = pool().submit([key, probe = std::move(probe), channel, map] {
    Answer answer = probe(key);
    std::lock_guard lock(map->mutex);
    if (channel->send(answer)) {
      map->entries.erase(key);
    } else {
      map->entries[key] = std::move(answer);
    }
  });
  if (!submitted) {
    std::lock_guard lock(map->mutex);
    map->entries.erase(key);
    return {};
  }
  return {std::nullopt, std::move(channel)};
}

template <typename Answer>
std::optional<Answer> collect(Started<Answer> started, Clock::time_point deadline) {
  if (started.answer) return std::move(started.answer);
  if (!started.channel) return std::nullopt;
  if (auto answer = started.channel->wait_until(deadline)) return answer;
  const std::shared_ptr<ProbeMap<Answer>> map = probe_map<Answer>();
  std::lock_guard lock(map->mutex);
  return started.channel->take_and_hang_up();
}

bool is_absolute_root(const fs::path& root) { return !root.empty() && root.native().front() == '/'; }

// The string of a document holding a non-empty JSON string.
std::optional<std::string> secondary_root(const fs::path& config_dir) {
  const auto value = quarn_store::read_document_value(config_dir, kSecondaryInstallPathKey);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

std::vector<std::string> listed_locations(const fs::path& config_dir) {
  const auto document = quarn_store::read_document_value(config_dir, kEditorListKey);
  if (!document || !document->is_object()) return {};
  const Json* data = quarn_store::find_member(*document, "data");
  if (data == nullptr || !data->is_array()) return {};
  std::vector<std::string> locations;
  for (const Json& entry : *data) {
    if (!entry.is_object()) continue;
    if (auto location = entry_location(entry)) locations.push_back(std::move(*location));
  }
  return locations;
}

Clock::time_point deadline_after(std::chrono::milliseconds limit) {
  const auto now = Clock::now();
  if (limit.count() < 0 || now > Clock::time_point::max() - limit) {
    foundation::fatal("overflow when adding duration to instant");
  }
  return now + limit;
}

}  // namespace

bool operator==(const EditorFolderStamp& a, const EditorFolderStamp& b) {
  return a.executable_present == b.executable_present && same_path(a.folder, b.folder) &&
         a.modules_json == b.modules_json;
}

bool operator==(const RootStamp& a, const RootStamp& b) { return same_path(a.root, b.root) && a.folders == b.folders; }

bool operator==(const LocationStamp& a, const LocationStamp& b) {
  return same_path(a.location, b.location) && a.availability == b.availability;
}

bool operator==(const EditorDiskStamp& a, const EditorDiskStamp& b) {
  return a.roots == b.roots && a.store_files == b.store_files && a.locations == b.locations;
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec),
                   static_cast<std::uint64_t>(info.st_size)};
}

std::vector<EditorFolderStamp> probe_root(const fs::path& root) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::directory_iterator listing(root, error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    const fs::path folder = root / listing->path().filename();
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) folders.push_back(folder);
  }
  std::sort(folders.begin(), folders.end());
  std::vector<EditorFolderStamp> stamps;
  stamps.reserve(folders.size());
  for (fs::path& folder : folders) {
    const fs::path executable =
        quarn_editor_discovery::editor_executable_path(quarn_editor_discovery::Platform::Linux, folder.native());
    struct stat info {};
    const bool present = ::stat(executable.c_str(), &info) == 0;
    auto modules = file_stamp(folder / "modules.json");
    stamps.push_back({std::move(folder), present, modules});
  }
  return stamps;
}

EditorDiskStamp check_install_roots() { return check_install_roots(PassOptions{}); }

EditorDiskStamp check_install_roots(const PassOptions& options) {
  EditorDiskStamp stamp;
  fs::path config_dir;
  if (options.config_dir) {
    config_dir = *options.config_dir;
  } else if (auto found = quarn_store::app_config_dir()) {
    config_dir = std::move(*found);
  } else {
    return stamp;
  }

  std::vector<fs::path> roots{default_install_root()};
  if (auto second = secondary_root(config_dir)) roots.emplace_back(std::move(*second));
  const Clock::time_point deadline = deadline_after(options.deadline);
  const std::vector<std::string> locations = listed_locations(config_dir);

  using Folders = std::vector<EditorFolderStamp>;
  std::function<Folders(const std::string&)> root_probe = [probe = options.root_probe](const std::string& root) {
    return probe ? probe(root) : probe_root(root);
  };
  std::function<LocationAvailability(const std::string&)> location_probe =
      [probe = options.location_probe](const std::string& location) {
        return probe ? probe(location) : availability::probe_location(location);
      };
  std::vector<Started<Folders>> root_probes;
  for (const fs::path& root : roots) {
    if (is_absolute_root(root)) root_probes.push_back(start_probe<Folders>(root.native(), root_probe));
  }
  std::vector<Started<LocationAvailability>> location_probes;
  for (const std::string& location : locations) {
    location_probes.push_back(start_probe<LocationAvailability>(location, location_probe));
  }

  auto next_root = root_probes.begin();
  for (const fs::path& root : roots) {
    if (!is_absolute_root(root)) {
      stamp.roots.push_back({root, Folders{}});
      continue;
    }
    stamp.roots.push_back({root, collect(std::move(*next_root++), deadline)});
  }
  std::vector<LocationAvailability> answers;
  for (auto& started : location_probes) {
    answers.push_back(collect(std::move(started), deadline).value_or(LocationAvailability::Unavailable));
  }
  for (std::string_view key : {kEditorListKey, kSecondaryInstallPathKey}) {
    stamp.store_files.push_back(file_stamp(config_dir / (std::string(key) + ".json")));
  }
  for (std::size_t i = 0; i < locations.size(); ++i) stamp.locations.push_back({locations[i], answers[i]});
  return stamp;
}

void fill_undetermined_from(EditorDiskStamp& stamp, const EditorDiskStamp& previous) {
  for (RootStamp& root : stamp.roots) {
    if (root.folders) continue;
    const auto earlier = std::find_if(previous.roots.begin(), previous.roots.end(),
                                      [&](const RootStamp& old) { return same_path(old.root, root.root); });
    if (earlier != previous.roots.end()) root.folders = earlier->folders;
  }
  for (LocationStamp& location : stamp.locations) {
    if (location.availability != LocationAvailability::Unavailable) continue;
    const auto earlier = std::find_if(previous.locations.begin(), previous.locations.end(),
                                      [&](const LocationStamp& old) { return same_path(old.location, location.location); });
    if (earlier != previous.locations.end()) location.availability = earlier->availability;
  }
}

}  // namespace quarn_editors::disk_stamp
