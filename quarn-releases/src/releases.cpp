#include "quarn_releases/releases.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "quarn_releases/urls.hpp"

namespace quarn_releases {
namespace {

struct CacheEntry {
  std::string revision;
  std::string architecture;
  Release release;
};

struct Cache {
  std::mutex mutex;
  std::vector<CacheEntry> entries;  // oldest first
};

Cache& cache() {
  static Cache instance;
  return instance;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::optional<CachedRelease> cached_release(std::string_view version, std::string_view architecture) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  for (auto it = c.entries.rbegin(); it != c.entries.rend(); ++it) {
    if (it->release.version == version && iequals(it->architecture, architecture))
      return CachedRelease{it->revision, it->release};
  }
  return std::nullopt;
}

void cache_releases(std::string_view revision, const std::vector<ManifestRelease>& releases) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  for (const auto& entry : releases) {
    std::erase_if(c.entries, [&](const CacheEntry& old) {
      return old.release.version == entry.release.version && old.architecture == entry.architecture;
    });
    c.entries.push_back({std::string(revision), entry.architecture, entry.release});
  }
}

std::optional<Release> resolve_release(std::string_view, std::string_view version, std::string_view revision,
                                       std::string_view architecture, bool) {
  if (auto cached = cached_release(version, architecture); cached && cached->revision == revision)
    return std::move(cached->release);
  return std::nullopt;
}

std::optional<Release> custom_release(std::string_view, std::string_view, std::string_view, std::string_view, bool) {
  return std::nullopt;
}

std::optional<VouchedRelease> vouched_editor_release(const std::optional<std::string>&, std::string_view,
                                                     std::string_view) {
  return std::nullopt;
}

std::optional<VouchedRelease> vouched_release(const std::optional<std::string>&, std::string_view, std::string_view) {
  return std::nullopt;
}

std::optional<std::filesystem::path> local_manifest_dir_for(std::string_view location, bool permitted) {
  if (!permitted || !is_file_url(location)) return std::nullopt;
  const auto path = file_url_to_path(location);
  if (!path) return std::nullopt;
  const auto folder = std::filesystem::path(*path).parent_path();
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace quarn_releases
