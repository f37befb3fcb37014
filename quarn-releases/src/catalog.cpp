#include "quarn_releases/catalog.hpp"

#include <algorithm>
#include <thread>

#include "foundation/ascii.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_net/net.hpp"
#include "quarn_releases/caches.hpp"
#include "quarn_releases/cdn.hpp"
#include "quarn_releases/vouched.hpp"
#include "quarn_releases_core/filters.hpp"
#include "quarn_releases_core/manifest.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases::releases {
namespace {

namespace core = quarn_releases_core;
namespace tessivo = quarn_releases_core::tessivo;
using core::JsonValue;

constexpr std::string_view kPlatform = "LINUX";
constexpr std::string_view kX86 = "X86_64";
constexpr std::string_view kArm = "ARM64";
constexpr std::string_view kBothArchitectures[] = {kX86, kArm};
constexpr std::string_view kX86Only[] = {kX86};

bool is_page_version(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return foundation::is_ascii_alnum(c) || c == '.';
  });
}

bool is_stream(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::optional<std::string_view> catalog_architecture(std::string_view architecture) {
  const std::string upper = foundation::ascii_uppercase(architecture);
  if (upper == kX86) return kX86;
  if (upper == kArm) return kArm;
  return std::nullopt;
}

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string key;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) key += '|';
    key += part;
    first = false;
  }
  return key;
}

// The live answer read by `read`, stored when `worth_storing` says so; the
// cached answer of the same key when the catalog could not be reached or
// its answer did not read. A definitive refusal gives nothing.
template <class Result>
std::optional<std::pair<Result, bool>> cached_answer_pattern(
    std::string_view endpoint, std::string_view language, std::string_view operation, std::string_view query,
    const JsonValue& variables, const std::function<std::optional<Result>(const JsonValue&)>& read,
    const std::function<bool(const Result&)>& worth_storing, const CatalogOptions& options) {
  const std::string body = tessivo::graphql_request(operation, query, variables);
  const std::string key = joined({endpoint, language, operation, quarn_store::to_json_text(variables)});
  const CatalogOutcome outcome = post_with_retries(endpoint, body, language, options);
  if (!outcome && outcome.error() == core::RetryFailure::Rejected) return std::nullopt;
  if (outcome) {
    if (auto answer = quarn_store::parse_json(*outcome)) {
      if (auto result = read(*answer)) {
        if (worth_storing(*result)) {
          vouched::vouch_payload(*outcome);
          store_answer(key, *outcome);
        }
        return std::pair{std::move(*result), false};
      }
    }
  }
  const auto cached = cached_answer(key);
  if (!cached) return std::nullopt;
  const auto answer = quarn_store::parse_json(*cached);
  if (!answer) return std::nullopt;
  auto result = read(*answer);
  if (!result) return std::nullopt;
  return std::pair{std::move(*result), true};
}

std::vector<ReleaseEntry> page_entries(std::vector<Release> releases) {
  return tessivo::release_entries(core::keep_architecture_download(std::move(releases), kX86));
}

std::expected<std::vector<ReleaseEntry>, std::string> settle_page(std::string_view endpoint, std::string_view operation,
                                                                   bool searching, const JsonValue& variables,
                                                                   const std::string& key,
                                                                   const CatalogOptions& options) {
  const std::string language = language_tag();
  const std::string body =
      tessivo::graphql_request(operation, tessivo::releases_query_text(operation, searching), variables);
  const CatalogOutcome outcome = post_with_retries(endpoint, body, language, options);
  PageOutcome page = outcome ? PageOutcome(tessivo::answer_body_as_results_text(*outcome))
                             : PageOutcome(std::unexpected(outcome.error()));
  auto releases = settle_archive_page(page, key);
  if (!releases) return std::unexpected(std::move(releases.error()));
  return page_entries(std::move(*releases));
}

}  // namespace

std::string language_tag() { return std::string(quarn_i18n::locale_tag(quarn_i18n::current_locale_index())); }

std::variant<core::TransportFailure, core::HttpAnswer> post_graphql(std::string_view endpoint, std::string_view body,
                                                                   std::string_view language,
                                                                   const CatalogOptions& options) {
  quarn_net::Request request;
  request.method = "POST";
  request.url = std::string(endpoint);
  request.headers = {{"Content-Type", "application/json"},
                     {"x-client-name", "QUARN"},
                     {"Accept-Language", std::string(language)}};
  request.body = std::vector<std::uint8_t>(body.begin(), body.end());
  request.timeout = options.timeout;
  request.max_body = kCatalogBodyLimit;
  auto response = quarn_net::send(std::move(request));
  if (!response) return core::TransportFailure{response.error().message};
  return core::HttpAnswer{response->status, std::string(response->body.begin(), response->body.end())};
}

CatalogOutcome post_with_retries(std::string_view endpoint, std::string_view body, std::string_view language,
                                 const CatalogOptions& options) {
  const core::Sleeper sleep =
      options.pause ? options.pause : core::Sleeper([](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); });
  return core::request_with_retries([&] { return post_graphql(endpoint, body, language, options); }, kCatalogAttempts,
                                    sleep);
}

std::optional<std::vector<ReleaseEntry>> version_entries(std::string_view endpoint, std::string_view version,
                                                         const CatalogOptions& options) {
  if (!core::is_plain_version_text(version)) return std::vector<ReleaseEntry>{};
  const JsonValue variables = tessivo::release_query_variables(
      {.architectures = kBothArchitectures, .platform = kPlatform, .skip = 0, .limit = 1,
       .order_by = "RELEASE_DATE_ASC", .version = version});
  auto answered = cached_answer_pattern<std::vector<Release>>(
      endpoint, language_tag(), tessivo::releases_operation,
      tessivo::releases_query_text(tessivo::releases_operation, false), variables,
      [](const JsonValue& answer) { return tessivo::answer_releases(answer, "getVornaReleases"); },
      [](const std::vector<Release>& releases) { return !releases.empty(); }, options);
  if (!answered) return std::nullopt;
  return tessivo::release_entries(answered->first);
}

namespace {

JsonValue fetch_release_variables(std::string_view version, std::string_view platform,
                                  const std::string_view& architecture) {
  const std::string_view architectures[] = {architecture};
  return tessivo::release_query_variables({.architectures = architectures, .platform = platform, .skip = 0,
                                           .limit = 25, .order_by = "RELEASE_DATE_ASC", .version = version});
}

std::optional<std::vector<Release>> releases_of_version(const JsonValue& answer, std::string_view version) {
  auto releases = tessivo::answer_releases(answer, "getVornaReleases");
  if (!releases) return std::nullopt;
  return core::keep_version(std::move(*releases), version);
}

}  // namespace

std::optional<FetchedRelease> fetch_release(std::string_view endpoint, std::string_view version,
                                            std::string_view platform, std::string_view architecture,
                                            const CatalogOptions& options) {
  if (!core::is_plain_version_text(version)) return std::nullopt;
  const JsonValue variables = fetch_release_variables(version, platform, architecture);
  auto answered = cached_answer_pattern<std::vector<Release>>(
      endpoint, language_tag(), tessivo::releases_operation,
      tessivo::releases_query_text(tessivo::releases_operation, false), variables,
      [&](const JsonValue& answer) { return releases_of_version(answer, version); },
      [](const std::vector<Release>& releases) { return !releases.empty(); }, options);
  if (!answered || answered->first.empty()) return std::nullopt;
  return FetchedRelease{std::move(answered->first.front()), answered->second};
}

std::optional<Release> disk_cached_release(std::string_view endpoint, std::string_view version,
                                           std::string_view architecture) {
  const auto catalog = catalog_architecture(architecture);
  if (!catalog || !core::is_plain_version_text(version)) return std::nullopt;
  const JsonValue variables = fetch_release_variables(version, kPlatform, *catalog);
  const std::string key =
      joined({endpoint, language_tag(), tessivo::releases_operation, quarn_store::to_json_text(variables)});
  const auto cached = cached_answer(key);
  if (!cached) return std::nullopt;
  const auto answer = quarn_store::parse_json(*cached);
  if (!answer) return std::nullopt;
  auto releases = releases_of_version(*answer, version);
  if (!releases || releases->empty()) return std::nullopt;
  return std::move(releases->front());
}

std::expected<std::vector<ReleaseEntry>, std::string> releases_page(std::string_view endpoint,
                                                                     std::string_view version, std::string_view stream,
                                                                     std::uint64_t skip, const CatalogOptions& options) {
  if (!is_page_version(version) || !is_stream(stream)) return std::vector<ReleaseEntry>{};
  const JsonValue variables = tessivo::release_query_variables(
      {.architectures = kX86Only, .platform = kPlatform, .skip = skip, .limit = 25,
       .order_by = "RELEASE_DATE_DESC", .version = version, .stream = stream});
  const std::string key = joined({version, stream, std::to_string(skip), kPlatform, kX86, language_tag(), endpoint});
  return settle_page(endpoint, tessivo::releases_operation, false, variables, key, options);
}

std::expected<std::vector<ReleaseEntry>, std::string> archived_releases_page(std::string_view endpoint,
                                                                              std::string_view search,
                                                                              std::string_view stream,
                                                                              std::uint64_t skip,
                                                                              const CatalogOptions& options) {
  if (!core::is_plain_version_text(search) || !is_stream(stream)) return std::vector<ReleaseEntry>{};
  const JsonValue variables = tessivo::release_query_variables(
      {.architectures = kX86Only, .platform = kPlatform, .skip = skip, .limit = 25,
       .order_by = "RELEASE_DATE_DESC", .search = search, .stream = stream});
  const std::string search_key = "search:" + std::string(search);
  const std::string key =
      joined({search_key, stream, std::to_string(skip), kPlatform, kX86, language_tag(), endpoint});
  return settle_page(endpoint, tessivo::archived_releases_operation, true, variables, key, options);
}

std::optional<tessivo::VersionLookup> missing_and_nearest(std::string_view endpoint, std::string_view version,
                                                          std::string_view language, const CatalogOptions& options) {
  if (!version.empty() && !core::is_plain_version_text(version)) return std::nullopt;
  const JsonValue variables =
      tessivo::version_lookup_variables(kPlatform, version, version.empty() ? 1 : 25, kX86Only, kX86Only);
  auto answered = cached_answer_pattern<tessivo::VersionLookup>(
      endpoint, language, tessivo::releases_by_version_operation,
      tessivo::version_query_text(tessivo::releases_by_version_operation), variables,
      [&](const JsonValue& answer) { return tessivo::answer_version_lookup(answer, version, false); },
      [](const tessivo::VersionLookup& lookup) { return !lookup.entries.empty() || lookup.nearest.has_value(); },
      options);
  if (!answered) return std::nullopt;
  return std::move(answered->first);
}

ShortRevisionAnswer short_revision(std::string_view endpoint, std::string_view version,
                                   std::string_view architecture, const CatalogOptions& options) {
  if (!core::is_plain_version_text(version)) return {ShortRevisionAnswer::Outcome::NotFound};
  const std::string body = tessivo::graphql_request(
      tessivo::releases_by_version_operation, tessivo::version_query_text(tessivo::releases_by_version_operation),
      tessivo::revision_query_variables(version, architecture));
  const CatalogOutcome outcome = post_with_retries(endpoint, body, language_tag(), options);
  if (!outcome) return {ShortRevisionAnswer::Outcome::Failed};
  return tessivo::answer_short_revision(*outcome, version);
}

std::optional<std::vector<tessivo::VersionLabel>> release_labels(std::string_view endpoint,
                                                                 const std::vector<std::string>& versions,
                                                                 const CatalogOptions& options) {
  if (versions.empty()) return std::vector<tessivo::VersionLabel>{};
  const std::string body = tessivo::graphql_request(tessivo::labels_operation,
                                                    tessivo::labels_query_text(tessivo::labels_operation),
                                                    tessivo::label_query_variables(versions));
  const CatalogOutcome outcome = post_with_retries(endpoint, body, language_tag(), options);
  if (!outcome) return std::nullopt;
  const auto answer = quarn_store::parse_json(*outcome);
  if (!answer) return std::nullopt;
  return tessivo::answer_version_labels(*answer);
}

std::optional<Release> release_for_arch(const std::optional<std::string>& endpoint, std::string_view version,
                                        std::string_view architecture, const CatalogOptions& options) {
  const auto catalog = catalog_architecture(architecture);
  if (!catalog || !core::is_plain_version_text(version)) return std::nullopt;
  if (endpoint) {
    if (auto fetched = fetch_release(*endpoint, version, kPlatform, *catalog, options)) return std::move(fetched->release);
  }
  if (auto cached = cached_release(version, *catalog)) return std::move(cached->release);
  return std::nullopt;
}

std::optional<FetchedRelease> release_for_arch_cached_first(const std::optional<std::string>& endpoint,
                                                            std::string_view version, std::string_view architecture,
                                                            const CatalogOptions& options) {
  const auto catalog = catalog_architecture(architecture);
  if (!catalog || !core::is_plain_version_text(version)) return std::nullopt;
  if (auto cached = cached_release(version, *catalog)) return FetchedRelease{std::move(cached->release), false};
  if (!endpoint) return std::nullopt;
  return fetch_release(*endpoint, version, kPlatform, *catalog, options);
}

std::optional<FetchedRelease> release_for_arch_prefer_fresh(const std::optional<std::string>& endpoint,
                                                            std::string_view version, std::string_view architecture,
                                                            const CatalogOptions& options) {
  const auto catalog = catalog_architecture(architecture);
  if (!catalog || !core::is_plain_version_text(version)) return std::nullopt;
  std::optional<FetchedRelease> fetched;
  if (endpoint) fetched = fetch_release(*endpoint, version, kPlatform, *catalog, options);
  if (fetched && !fetched->from_disk_cache) return fetched;
  if (auto cached = cached_release(version, *catalog)) return FetchedRelease{std::move(cached->release), false};
  return fetched;
}

std::vector<Module> modules_for_arch(const std::optional<std::string>& endpoint, std::string_view version,
                                     std::string_view architecture, const CatalogOptions& options) {
  const auto release = release_for_arch(endpoint, version, architecture, options);
  if (!release) return {};
  const std::string_view catalog = *catalog_architecture(architecture);
  return core::download_modules(*release, kPlatform, catalog, catalog == kArm);
}

}  // namespace quarn_releases::releases
