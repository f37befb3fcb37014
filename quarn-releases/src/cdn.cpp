#include "quarn_releases/cdn.hpp"

#include <algorithm>
#include <mutex>

#include "foundation/ascii.hpp"
#include "quarn_net/net.hpp"
#include "quarn_releases_core/manifest.hpp"
#include "quarn_store/encoding.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases {
namespace {

namespace core = quarn_releases_core;
using core::JsonValue;

using foundation::ascii_lower;

struct CacheEntry {
  std::string revision;
  std::string architecture;
  Release release;
};

// The process-wide memory; entries oldest first.
struct ReleaseCache {
  std::mutex mutex;
  std::vector<CacheEntry> entries;
};

ReleaseCache& release_cache() {
  static ReleaseCache cache;
  return cache;
}

// The first entry for the platform and the architecture, whatever it holds.
const JsonValue* first_manifest_entry(const JsonValue& manifests, std::string_view platform,
                                      std::string_view architecture) {
  for (const JsonValue& entry : manifests) {
    if (!entry.is_object()) continue;
    if (core::string_member(entry, "platform") == platform && core::string_member(entry, "architecture") == architecture) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

bool is_relative_file_url(std::string_view url) {
  if (url.empty() || url.front() == '/') return false;
  if (url.find('\\') != std::string_view::npos) return false;
  const std::size_t end_of_path = url.find_first_of("?#");
  const std::string_view path = url.substr(0, end_of_path);
  // A ':' before the first '/' makes the text a URL of its own (another
  // scheme, another host).
  const std::size_t colon = path.find(':');
  if (colon != std::string_view::npos && colon < path.find('/')) return false;
  // An encoded slash or backslash hides segment breaks that a server decodes
  // before it resolves "..": such a name is no plain file below the folder.
  for (std::size_t percent = path.find('%'); percent != std::string_view::npos; percent = path.find('%', percent + 1)) {
    const std::string_view code = path.substr(percent + 1, 2);
    if (code.size() == 2 && ((code[0] == '2' && ascii_lower(code[1]) == 'f') || (code[0] == '5' && ascii_lower(code[1]) == 'c'))) {
      return false;
    }
  }
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (quarn_store::is_dot_segment(path.substr(at, slash - at))) return false;
    at = slash + 1;
  }
  return true;
}

ManifestResponse fetch_json(const std::string& url, std::chrono::milliseconds timeout) {
  quarn_net::Request request;
  request.method = "GET";
  request.url = url;
  request.headers.emplace_back("Accept", "application/json");
  request.timeout = timeout;
  request.max_body = kManifestBodyLimit;
  auto response = quarn_net::send(std::move(request));
  if (!response) return core::classify_manifest_response(core::TransportFailure{response.error().message});
  core::HttpAnswer answer{response->status, std::string(response->body.begin(), response->body.end())};
  return core::classify_manifest_response(std::move(answer));
}

ManifestFetch fetch_release_manifests(std::string_view base, std::string_view platform, std::string_view version,
                                      std::string_view revision, const std::vector<std::string>& architectures,
                                      std::chrono::milliseconds timeout) {
  ManifestFetch fetch;
  if (!core::is_plain_version_text(version) || !core::is_revision_token(revision)) return fetch;
  const std::string folder = std::string(base) + "/" + std::string(revision);
  ManifestResponse release = fetch_json(folder + "/release.json", timeout);
  if (std::holds_alternative<core::ManifestTransient>(release)) {
    fetch.incomplete = true;
    return fetch;
  }
  const auto* parsed = std::get_if<core::ManifestParsed>(&release);
  if (parsed == nullptr) return fetch;
  const JsonValue& document = parsed->object;
  const auto manifests = document.find("manifests");
  if (manifests == document.end() || !manifests->is_array() || core::string_member(document, "version") != version) {
    return fetch;
  }
  for (const std::string& architecture : architectures) {
    const JsonValue* entry = first_manifest_entry(*manifests, platform, architecture);
    if (entry == nullptr) continue;
    const auto file_name = core::string_member(*entry, "fileName");
    if (!file_name || !core::is_safe_file_name(*file_name)) continue;
    ManifestResponse platform_answer = fetch_json(folder + "/" + std::string(*file_name), timeout);
    if (std::holds_alternative<core::ManifestTransient>(platform_answer)) {
      fetch.incomplete = true;
      continue;
    }
    auto* platform_document = std::get_if<core::ManifestParsed>(&platform_answer);
    if (platform_document == nullptr) continue;
    const JsonValue& manifest = platform_document->object;
    const auto url = core::string_member(manifest, "url");
    // The archive must lie in the release's own folder: a `url` with a host
    // of its own or with dot segments is refused, never joined as text.
    if (!url || !is_relative_file_url(*url)) continue;
    const auto declared = manifest.find("architecture");
    if (declared != manifest.end() && declared->is_string() && declared->get_ref<const std::string&>() != architecture) {
      continue;
    }
    fetch.records.push_back(ManifestEntry{architecture, document, std::move(platform_document->object),
                                          std::string(revision)});
  }
  return fetch;
}

ReleasesFetch fetch_releases(std::string_view base, std::string_view platform, std::string_view version,
                             std::string_view revision, const std::vector<std::string>& architectures,
                             std::chrono::milliseconds timeout) {
  ManifestFetch fetched = fetch_release_manifests(base, platform, version, revision, architectures, timeout);
  ReleasesFetch releases;
  releases.incomplete = fetched.incomplete;
  for (const ManifestEntry& record : fetched.records) {
    auto entry = core::release_from_revision_manifest(record, base, platform);
    releases.releases.push_back(ManifestRelease{std::move(entry.architecture), std::move(entry.release)});
  }
  return releases;
}

ModulesFetch fetch_modules(std::string_view base, std::string_view platform, std::string_view version,
                           std::string_view revision, std::string_view architecture,
                           std::chrono::milliseconds timeout) {
  ManifestFetch fetched =
      fetch_release_manifests(base, platform, version, revision, {std::string(architecture)}, timeout);
  ModulesFetch result;
  if (!fetched.records.empty()) {
    const JsonValue& manifest = fetched.records.front().platform_document;
    const auto modules = manifest.find("modules");
    if (modules != manifest.end() && modules->is_array() && !modules->empty()) {
      result.modules = *modules;
      return result;
    }
  }
  result.incomplete = fetched.incomplete;
  return result;
}

std::optional<CachedRelease> cached_release(std::string_view version, std::string_view architecture) {
  ReleaseCache& cache = release_cache();
  std::lock_guard lock(cache.mutex);
  for (auto it = cache.entries.rbegin(); it != cache.entries.rend(); ++it) {
    if (it->release.version == version && foundation::ascii_iequals(it->architecture, architecture)) {
      return CachedRelease{it->revision, it->release};
    }
  }
  return std::nullopt;
}

void cache_releases(std::string_view revision, const std::vector<ManifestRelease>& releases) {
  ReleaseCache& cache = release_cache();
  std::lock_guard lock(cache.mutex);
  for (const ManifestRelease& release : releases) {
    std::erase_if(cache.entries, [&](const CacheEntry& entry) {
      return entry.release.version == release.release.version && entry.architecture == release.architecture;
    });
    cache.entries.push_back(CacheEntry{std::string(revision), release.architecture, release.release});
  }
}

std::optional<Release> resolve_release(std::string_view base, std::string_view version, std::string_view revision,
                                       std::string_view architecture, bool remember,
                                       std::chrono::milliseconds timeout) {
  if (auto cached = cached_release(version, architecture); cached && cached->revision == revision) {
    return std::move(cached->release);
  }
  ReleasesFetch fetched = fetch_releases(base, "LINUX", version, revision, {std::string(architecture)}, timeout);
  if (remember && !fetched.releases.empty()) cache_releases(revision, fetched.releases);
  if (fetched.releases.empty()) return std::nullopt;
  return std::move(fetched.releases.front().release);
}

}  // namespace quarn_releases
