#pragma once

// The release catalog's GraphQL operations: one POST per attempt, three
// attempts, and the cached answer when the catalog cannot be reached.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <variant>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases_core/model.hpp"
#include "quarn_releases_core/retries.hpp"
#include "quarn_releases_core/tessivo.hpp"

namespace quarn_releases::releases {

using quarn_releases_core::model::Module;
using quarn_releases_core::model::Release;
using quarn_releases_core::tessivo::ReleaseEntry;

inline constexpr std::chrono::milliseconds kCatalogTimeout{15000};
inline constexpr std::uint64_t kCatalogBodyLimit = 64ull * 1024 * 1024;
inline constexpr std::uint32_t kCatalogAttempts = 3;

// Per-call settings; the defaults are the program's.
struct CatalogOptions {
  std::chrono::milliseconds timeout = kCatalogTimeout;
  quarn_releases_core::Sleeper pause;  // empty: the calling thread sleeps
};

// The Accept-Language value of the application's chosen language.
std::string language_tag();

// One attempt: POST of the request body with the catalog's headers.
std::variant<quarn_releases_core::TransportFailure, quarn_releases_core::HttpAnswer> post_graphql(
    std::string_view endpoint, std::string_view body, std::string_view language, const CatalogOptions& options = {});

// Up to three attempts: the body of a 2xx answer, Rejected (a definitive
// status) or Exhausted (the catalog could not be reached).
using CatalogOutcome = std::expected<std::string, quarn_releases_core::RetryFailure>;
CatalogOutcome post_with_retries(std::string_view endpoint, std::string_view body, std::string_view language,
                                 const CatalogOptions& options = {});

// The list entries of the release of `version` (both architectures). An
// invalid version gives the empty list without a request; none when neither
// the catalog nor the cache answered (an answer that carries errors is no
// empty list).
std::optional<std::vector<ReleaseEntry>> version_entries(std::string_view endpoint, std::string_view version,
                                                         const CatalogOptions& options = {});

struct FetchedRelease {
  Release release;
  bool from_disk_cache = false;
};
// The first release of exactly that version, live or from the disk cache.
std::optional<FetchedRelease> fetch_release(std::string_view endpoint, std::string_view version,
                                            std::string_view platform, std::string_view architecture,
                                            const CatalogOptions& options = {});

// The release fetch_release would fall back on for LINUX and that
// architecture ("x86_64" or "arm64" in any case): the disk cache only, no
// request.
std::optional<Release> disk_cached_release(std::string_view endpoint, std::string_view version,
                                           std::string_view architecture);

// Pages of 25 for X86_64, or the page-settling error text.
std::expected<std::vector<ReleaseEntry>, std::string> releases_page(std::string_view endpoint,
                                                                     std::string_view version, std::string_view stream,
                                                                     std::uint64_t skip,
                                                                     const CatalogOptions& options = {});
std::expected<std::vector<ReleaseEntry>, std::string> archived_releases_page(std::string_view endpoint,
                                                                              std::string_view search,
                                                                              std::string_view stream,
                                                                              std::uint64_t skip,
                                                                              const CatalogOptions& options = {});

// The entries of `version` (may be empty) and the nearest LTS release.
std::optional<quarn_releases_core::tessivo::VersionLookup> missing_and_nearest(std::string_view endpoint,
                                                                               std::string_view version,
                                                                               std::string_view language,
                                                                               const CatalogOptions& options = {});

using quarn_releases_core::tessivo::ShortRevisionAnswer;
ShortRevisionAnswer short_revision(std::string_view endpoint, std::string_view version,
                                   std::string_view architecture, const CatalogOptions& options = {});

std::optional<std::vector<quarn_releases_core::tessivo::VersionLabel>> release_labels(
    std::string_view endpoint, const std::vector<std::string>& versions, const CatalogOptions& options = {});

// Lookups by version and architecture ("x86_64" and "arm64" in any case).
std::optional<Release> release_for_arch(const std::optional<std::string>& endpoint, std::string_view version,
                                        std::string_view architecture, const CatalogOptions& options = {});
std::optional<FetchedRelease> release_for_arch_cached_first(const std::optional<std::string>& endpoint,
                                                            std::string_view version, std::string_view architecture,
                                                            const CatalogOptions& options = {});
std::optional<FetchedRelease> release_for_arch_prefer_fresh(const std::optional<std::string>& endpoint,
                                                            std::string_view version, std::string_view architecture,
                                                            const CatalogOptions& options = {});
std::vector<Module> modules_for_arch(const std::optional<std::string>& endpoint, std::string_view version,
                                     std::string_view architecture, const CatalogOptions& options = {});

}  // namespace quarn_releases::releases
