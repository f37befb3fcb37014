#include "quarn_store/json_library.hpp"

#include "quarn_releases_core/filters.hpp"
#include "quarn_releases_core/tessivo.hpp"
#include "tessivo/json_text.hpp"

namespace quarn_releases_core::tessivo {
namespace {

// Usable: an object without a non-empty "errors" array, with "data".
bool usable(const JsonValue& answer) {
  if (!answer.is_object()) return false;
  if (answer_has_errors(answer)) return false;
  return answer.contains("data");
}

// data.<field>.edges of a usable answer, or nullptr.
const JsonValue* edges_of(const JsonValue& answer, std::string_view field) {
  if (!usable(answer)) return nullptr;
  const auto& data = answer["data"];
  if (!data.is_object()) return nullptr;
  auto connection = data.find(field);
  if (connection == data.end() || !connection->is_object()) return nullptr;
  auto edges = connection->find("edges");
  if (edges == connection->end() || !edges->is_array()) return nullptr;
  return &*edges;
}

}  // namespace

bool answer_has_errors(const JsonValue& answer) {
  if (!answer.is_object()) return false;
  auto errors = answer.find("errors");
  return errors != answer.end() && errors->is_array() && !errors->empty();
}

std::optional<std::vector<model::Release>> answer_releases(const JsonValue& answer, std::string_view field) {
  const JsonValue* edges = edges_of(answer, field);
  if (!edges) return std::nullopt;
  std::vector<model::Release> releases;
  for (const auto& edge : *edges) {
    if (!edge.is_object()) continue;
    auto node = edge.find("node");
    if (node == edge.end()) continue;
    auto release = model::read_json_value<model::Release>(strip_nulls(*node));
    if (release) releases.push_back(std::move(*release));
  }
  return releases;
}

std::string answer_body_as_results_text(std::string_view body) {
  auto answer = detail::parse_json_text(body);
  if (!answer) return {};
  const JsonValue* edges = edges_of(*answer, "getVornaReleases");
  if (!edges) return {};
  auto nodes = edge_nodes(edges->get<std::vector<JsonValue>>());
  JsonValue response = JsonValue::object();
  response["results"] = JsonValue::array();
  for (auto& node : nodes) response["results"].push_back(std::move(node));
  return quarn_store::to_json_text(response);
}

std::vector<ReleaseEntry> release_entries(const std::vector<model::Release>& releases) {
  std::vector<ReleaseEntry> entries;
  for (const auto& release : releases) {
    for (const auto& download : release.downloads) {
      ReleaseEntry entry{.architecture = download.architecture};
      // Copy the release without its downloads, then add the one.
      entry.release.version = release.version;
      entry.release.productName = release.productName;
      entry.release.stream = release.stream;
      entry.release.recommended = release.recommended;
      entry.release.releaseDate = release.releaseDate;
      entry.release.releaseNotes = release.releaseNotes;
      entry.release.label = release.label;
      entry.release.downloads.push_back(download);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::optional<VersionLookup> answer_version_lookup(const JsonValue& answer, std::string_view version,
                                                   bool prefer_arm64_builds) {
  std::vector<model::Release> missing;
  if (!version.empty()) {
    auto releases = answer_releases(answer, "MISSING");
    if (!releases) return std::nullopt;
    missing = keep_version(std::move(*releases), version);
  }
  auto nearest_list = answer_releases(answer, "NEAREST");
  if (!nearest_list) return std::nullopt;
  VersionLookup lookup;
  if (!version.empty()) {
    lookup.nearest = latest_in_line(std::move(*nearest_list), version.substr(0, version.find('.')));
  } else if (!nearest_list->empty()) {
    lookup.nearest = std::move(nearest_list->front());
  }
  lookup.entries = prefer_arm64(release_entries(missing), prefer_arm64_builds);
  return lookup;
}

ShortRevisionAnswer answer_short_revision(std::string_view body, std::string_view version) {
  using Outcome = ShortRevisionAnswer::Outcome;
  auto answer = detail::parse_json_text(body);
  if (!answer || !usable(*answer)) return {Outcome::Failed};
  const auto& data = (*answer)["data"];
  if (data.is_null()) return {Outcome::NotFound};
  const JsonValue* edges = edges_of(*answer, "MISSING");
  if (!edges) return {Outcome::Failed};
  for (const auto& edge : *edges) {
    if (!edge.is_object()) continue;
    auto node = edge.find("node");
    if (node == edge.end() || !node->is_object()) continue;
    auto node_version = node->find("version");
    if (node_version == node->end() || !node_version->is_string() ||
        node_version->get_ref<const std::string&>() != version) {
      continue;
    }
    auto revision = node->find("shortRevision");
    if (revision != node->end() && revision->is_string() && !revision->get_ref<const std::string&>().empty()) {
      return {Outcome::Found, revision->get<std::string>()};
    }
    return {Outcome::NotFound};
  }
  return {Outcome::NotFound};
}

std::optional<std::vector<VersionLabel>> answer_version_labels(const JsonValue& answer) {
  const JsonValue* edges = edges_of(answer, "getVornaReleases");
  if (!edges) return std::nullopt;
  std::vector<VersionLabel> labels;
  for (const auto& edge : *edges) {
    if (!edge.is_object()) continue;
    auto node = edge.find("node");
    if (node == edge.end() || !node->is_object()) continue;
    auto version = node->find("version");
    auto label = node->find("label");
    if (version == node->end() || !version->is_string() || label == node->end() || !label->is_object()) continue;
    labels.push_back(VersionLabel{version->get<std::string>(), strip_nulls(*label)});
  }
  return labels;
}

}  // namespace quarn_releases_core::tessivo
