#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "paths.hpp"
#include "foundation/utf8.hpp"
#include "quarn_download_plan/naming.hpp"
#include "quarn_install_state/database.hpp"
#include "quarn_installs/claims.hpp"
#include "quarn_installs/peer_state.hpp"

namespace quarn_installs::downloads_peer_state {
namespace {

namespace naming = quarn_download_plan::naming;
using Path = std::filesystem::path;

struct Entry {
  Path database;
  std::uint64_t key = 0;
  std::vector<std::pair<Path, Path>> pairs;  // (requested, claimed), in registration order
  std::uint64_t generation = 0;
};

struct ClaimRegistry {
  std::mutex mutex;
  std::vector<Entry> entries;

  Entry* find(const Path& database, std::uint64_t key) {
    for (auto& entry : entries) {
      if (entry.key == key && same_path(entry.database, database)) return &entry;
    }
    return nullptr;
  }
};

ClaimRegistry& registry() {
  static ClaimRegistry instance;
  return instance;
}

Path current_database() { return install_state::install_state_path().value_or(Path()); }

bool exists_at(const Path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Path next_candidate(const Path& candidate) {
  const std::string name = candidate.filename().string();
  const bool usable = !name.empty() && foundation::is_valid_utf8(name);
  return candidate.parent_path() / naming::numbered_name(usable ? name : "download");
}

void drop_with_partial(const Path& claimed) {
  drop_file_claim(claimed);
  drop_file_claim(naming::partial_path(claimed));
}

// Renames without ever replacing what is at the destination.
int rename_no_replace(const Path& source, const Path& destination) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

}  // namespace

void register_claimed_path(std::uint64_t key, std::uint64_t generation, const Path& requested, const Path& claimed) {
  const Path database = current_database();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  Entry* entry = r.find(database, key);
  if (entry == nullptr) entry = &r.entries.emplace_back(Entry{database, key, {}, 0});
  entry->generation = std::max(entry->generation, generation);
  entry->pairs.emplace_back(requested, claimed);
}

Path claimed_path_for(std::uint64_t key, std::uint64_t generation, const Path& requested) {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (Entry* entry = r.find(current_database(), key)) {
      for (const auto& [asked, claimed] : entry->pairs) {
        if (!same_path(asked, requested)) continue;
        entry->generation = std::max(entry->generation, generation);
        return claimed;
      }
    }
  }
  const Path claimed = claim_download_file(requested);
  refresh_file_claim(naming::partial_path(claimed));
  register_claimed_path(key, generation, requested, claimed);
  return claimed;
}

Path reclaim_fresh_path(std::uint64_t key, std::uint64_t generation, const Path& requested) {
  std::optional<Path> earlier;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (Entry* entry = r.find(current_database(), key)) {
      for (auto it = entry->pairs.begin(); it != entry->pairs.end(); ++it) {
        if (!same_path(it->first, requested)) continue;
        earlier = it->second;
        entry->pairs.erase(it);
        break;
      }
    }
  }
  if (earlier) drop_with_partial(*earlier);
  const Path fresh = claim_fresh_download_file(requested);
  refresh_file_claim(naming::partial_path(fresh));
  register_claimed_path(key, generation, requested, fresh);
  return fresh;
}

bool adopt_existing_file(std::uint64_t key, const Path& path) {
  const Path partial = naming::partial_path(path);
  if (auto store = open_claims_store()) {
    if (auto others = files_claimed_by_others(*store, static_cast<std::int64_t>(::getpid()))) {
      if (others->contains(claim_text(path)) || others->contains(claim_text(partial))) return false;
    }
  }
  refresh_file_claim(path);
  refresh_file_claim(partial);
  register_claimed_path(key, 0, path, path);
  return true;
}

std::expected<Path, quarn_proc::OsError> move_into_claimed_path(std::uint64_t key, std::uint64_t generation,
                                                                const Path& source, const Path& destination) {
  if (!exists_at(destination)) {
    const int error = rename_no_replace(source, destination);
    if (error == 0) return destination;
    if (error != EEXIST) return std::unexpected(quarn_proc::os_error(error));
  }
  Path candidate = destination;
  for (int attempt = 0; attempt < kClaimCandidates; ++attempt) {
    candidate = next_candidate(candidate);
    if (exists_at(candidate) || exists_at(naming::partial_path(candidate))) continue;
    const Path claimed = claim_download_file(candidate);
    if (!same_path(claimed, candidate)) {
      drop_file_claim(claimed);
      continue;
    }
    refresh_file_claim(naming::partial_path(candidate));
    register_claimed_path(key, generation, candidate, candidate);
    // A file that appeared since the check stays; the next name is tried.
    const int error = rename_no_replace(source, candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) return std::unexpected(quarn_proc::os_error(error));
  }
  return std::unexpected(quarn_proc::os_error(EEXIST));
}

void release_claimed_paths(std::uint64_t key, std::uint64_t generation) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const Path database = current_database();
  for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
    if (it->key != key || !same_path(it->database, database)) continue;
    if (generation < it->generation) return;
    const auto pairs = std::move(it->pairs);
    r.entries.erase(it);
    for (const auto& pair : pairs) drop_with_partial(pair.second);
    return;
  }
}

void forget_claimed_paths() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const Path database = current_database();
  std::erase_if(r.entries, [&](const Entry& entry) { return same_path(entry.database, database); });
}

}  // namespace quarn_installs::downloads_peer_state
