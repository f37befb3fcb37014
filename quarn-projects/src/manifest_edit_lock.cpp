#include "manifest_edit_lock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>

namespace quarn_projects::project_manifest::detail {
namespace {

// One entry per manifest being edited: whether an edit holds it and how many
// edits wait for it. Entries go when nobody needs them, so the table stays as
// small as the number of manifests edited at this moment.
struct Entry {
  bool held = false;
  std::size_t users = 0;
};

struct Table {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, Entry> entries;
};

Table& table() {
  static Table instance;
  return instance;
}

// Two spellings of one file share a key: the parent folder resolved (the
// manifest itself may not exist yet), the name kept.
std::string key_of(const std::filesystem::path& manifest) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(manifest, error);
  const std::filesystem::path base = error ? manifest : absolute;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(base.parent_path(), error);
  if (error) return base.lexically_normal().string();
  return (folder / base.filename()).string();
}

}  // namespace

ManifestEditLock::ManifestEditLock(const std::filesystem::path& manifest) : key_(key_of(manifest)) {
  Table& shared = table();
  std::unique_lock lock(shared.mutex);
  Entry& entry = shared.entries[key_];
  ++entry.users;
  shared.released.wait(lock, [&] { return !entry.held; });
  entry.held = true;
}

ManifestEditLock::~ManifestEditLock() {
  Table& shared = table();
  {
    std::lock_guard lock(shared.mutex);
    auto found = shared.entries.find(key_);
    found->second.held = false;
    if (--found->second.users == 0) shared.entries.erase(found);
  }
  shared.released.notify_all();
}

}  // namespace quarn_projects::project_manifest::detail
