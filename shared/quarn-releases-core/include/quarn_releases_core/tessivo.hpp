#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases_core/json_value.hpp"
#include "quarn_releases_core/model.hpp"

// The client side of the release catalog's GraphQL protocol: query texts,
// variables, request bodies and the readers of the answers. Nothing here
// sends a request; the callers post the bodies and hand the answers back.
namespace quarn_releases_core::tessivo {

// One installable build: a release narrowed to one of its downloads.
struct ReleaseEntry {
  std::string architecture;  // the download's architecture as the catalog sent it
  model::Release release;    // holds exactly that one download
  bool marked = false;
  friend bool operator==(const ReleaseEntry&, const ReleaseEntry&) = default;
};

struct ReleaseQueryVariables {
  std::span<const std::string_view> architectures;
  std::string_view platform;
  std::uint64_t skip = 0;
  std::uint64_t limit = 0;
  std::string_view order_by;
  std::string_view version;  // empty for none
  std::string_view search;   // empty for none
  std::string_view stream;   // empty for none
};

struct VersionLookup {
  std::vector<ReleaseEntry> entries;
  std::optional<model::Release> nearest;
};

struct VersionLabel {
  std::string version;
  JsonValueBox label;  // the label object, null members removed
};

struct ShortRevisionAnswer {
  enum class Outcome { Failed, NotFound, Found } outcome = Outcome::Failed;
  std::string short_revision;  // when Found
  friend bool operator==(const ShortRevisionAnswer&, const ShortRevisionAnswer&) = default;
};

inline constexpr std::string_view releases_operation = "QUARN__getVornaReleases";
inline constexpr std::string_view archived_releases_operation = "QUARN__getArchivedVornaReleases";
inline constexpr std::string_view releases_by_version_operation = "QUARN__getVornaReleasesByVersion";
inline constexpr std::string_view labels_operation = "QUARN__getVornaReleaseLabelsForVersions";
inline constexpr std::string_view stream_heads_operation = "QUARN__getVornaReleaseMajorVersionsByStream";

// Query texts.
std::string release_fragments();
std::string releases_query_text(std::string_view operation_name, bool searching);
std::string version_query_text(std::string_view operation_name);
std::string labels_query_text(std::string_view operation_name);
std::string stream_heads_query_text();

// Variables objects; members in the order the service documents them.
JsonValue release_query_variables(const ReleaseQueryVariables& variables);
JsonValue version_lookup_variables(std::string_view platform, std::string_view version, std::uint64_t limit,
                                   std::span<const std::string_view> architectures,
                                   std::span<const std::string_view> nearest_architectures);
JsonValue revision_query_variables(std::string_view version, std::string_view architecture);
JsonValue label_query_variables(const std::vector<std::string>& versions);

// The body to post: {"operationName":..,"query":..,"variables":..}, compact.
std::string graphql_request(std::string_view operation_name, std::string_view query, const JsonValue& variables);

// Answer readers. Malformed answers give none, the empty text or Failed;
// single nodes that do not read are skipped.
bool answer_has_errors(const JsonValue& answer);
std::optional<std::vector<model::Release>> answer_releases(const JsonValue& answer, std::string_view field);
std::optional<VersionLookup> answer_version_lookup(const JsonValue& answer, std::string_view version,
                                                   bool prefer_arm64);
ShortRevisionAnswer answer_short_revision(std::string_view body, std::string_view version);
std::optional<std::vector<VersionLabel>> answer_version_labels(const JsonValue& answer);
std::vector<ReleaseEntry> release_entries(const std::vector<model::Release>& releases);

// A releases answer as the text of a ReleasesApiResponse, so it can be cached
// and read like an archive page; the empty text when it is not usable.
std::string answer_body_as_results_text(std::string_view body);

// The same over a request's outcome: a transport error passes through.
template <class TransportError>
std::expected<std::string, TransportError> answer_as_results_text(std::expected<std::string, TransportError> outcome) {
  if (!outcome) return outcome;
  return answer_body_as_results_text(*outcome);
}

// Selections on catalog answers.
std::vector<JsonValue> edge_nodes(std::vector<JsonValue> edges);
std::optional<model::Release> latest_in_line(std::vector<model::Release> releases, std::string_view line);
std::vector<ReleaseEntry> prefer_arm64(std::vector<ReleaseEntry> entries, bool prefer);

}  // namespace quarn_releases_core::tessivo
