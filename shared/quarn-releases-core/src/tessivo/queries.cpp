// The query texts, variables and request bodies of the release catalog. The
// texts are sent byte for byte as built here: the service caches persisted
// queries by their exact text.

#include <array>
#include "quarn_store/json.hpp"

#include "quarn_releases_core/tessivo.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases_core::tessivo {
namespace {

JsonValue text_array(std::span<const std::string_view> texts) {
  JsonValue array = JsonValue::array();
  for (auto text : texts) array.push_back(std::string(text));
  return array;
}

std::string_view up_to_first_dot(std::string_view text) { return text.substr(0, text.find('.')); }

}  // namespace

std::string release_fragments() {
  std::string text;
  text += "fragment R on VornaRelease { ";
  text += "__typename version productName ";
  text +=
      "releaseDate releaseNotes { url integrity type } stream downloads { __typename ...D } skuFamily recommended "
      "vornaQuarnDeepLink shortRevision thirdPartyNotices { url integrity type originalFileName } label { color "
      "description icon labelText }";
  text += " } ";
  text +=
      "fragment D on VornaReleaseQuarnDownload { url integrity type platform architecture downloadSize { value unit } "
      "installedSize { value unit } modules { ...M subModules { ...M subModules { ...M } } } }";
  text += " ";
  text +=
      "fragment M on VornaReleaseModule { url integrity type id name slug description category downloadSize { value "
      "unit } installedSize { value unit } required hidden extractedPathRename { from to } preSelected destination cmd "
      "eula { url integrity type label message } }";
  return text;
}

std::string releases_query_text(std::string_view operation_name, bool searching) {
  std::string text = "query ";
  text += operation_name;
  text +=
      "($architecture: [VornaReleaseDownloadArchitecture!] $limit: Int $orderBy: VornaReleaseOrder $platform: "
      "[VornaReleaseDownloadPlatform!] $skip: Int $stream: [VornaReleaseStream!] $version: String ";
  if (searching) text += "$search: String ";
  text +=
      ") { getVornaReleases(architecture: $architecture limit: $limit orderBy: $orderBy platform: $platform skip: "
      "$skip stream: $stream version: $version ";
  if (searching) text += "search: $search ";
  text += ") { edges { node { ...R } } } } ";
  text += release_fragments();
  return text;
}

std::string version_query_text(std::string_view operation_name) {
  std::string text = "query ";
  text += operation_name;
  text +=
      "($architecture: [VornaReleaseDownloadArchitecture!] $architectureNearest: [VornaReleaseDownloadArchitecture!] "
      "$limit: Int $orderBy: VornaReleaseOrder $platform: [VornaReleaseDownloadPlatform!] $skip: Int $stream: "
      "[VornaReleaseStream!] $version: String $versionYear: String ";
  text +=
      ") { MISSING: getVornaReleases(architecture: $architecture limit: $limit orderBy: $orderBy platform: $platform "
      "skip: $skip stream: $stream version: $version ";
  text +=
      ") { edges { node { ...R } } } NEAREST: getVornaReleases(architecture: $architectureNearest limit: $limit "
      "orderBy: $orderBy platform: $platform skip: $skip stream: LTS version: $versionYear ";
  text += ") { edges { node { ...R } } } } ";
  text += release_fragments();
  return text;
}

std::string labels_query_text(std::string_view operation_name) {
  std::string text = "query ";
  text += operation_name;
  text += "($versions: [String!] $limit: Int ";
  text += ") { getVornaReleases(versions: $versions limit: $limit ";
  text += ") { edges { node { version label { color description icon labelText } } } } }";
  return text;
}

std::string stream_heads_query_text() {
  static constexpr std::array<std::string_view, 5> streams = {"LTS", "ALPHA", "BETA", "TECH", "SUPPORTED"};
  std::string blocks;
  for (auto stream : streams) {
    blocks += stream;
    blocks += ": getVornaReleaseMajorVersions(stream: ";
    blocks += stream;
    blocks += " platform: $platform architecture: $architecture ";
    blocks += ") { latestVornaRelease { ...R } } ";
  }
  std::string text = "query ";
  text += stream_heads_operation;
  text += "($platform: [VornaReleaseDownloadPlatform!] $architecture: [VornaReleaseDownloadArchitecture!] ";
  text += ") { ";
  text += blocks;
  text += "} ";
  text += release_fragments();
  return text;
}

JsonValue release_query_variables(const ReleaseQueryVariables& variables) {
  JsonValue object = JsonValue::object();
  object["architecture"] = text_array(variables.architectures);
  object["platform"] = JsonValue::array({std::string(variables.platform)});
  object["skip"] = variables.skip;
  object["limit"] = variables.limit;
  object["orderBy"] = std::string(variables.order_by);
  if (!variables.version.empty()) object["version"] = std::string(variables.version);
  if (!variables.search.empty()) object["search"] = std::string(variables.search);
  if (!variables.stream.empty()) object["stream"] = JsonValue::array({std::string(variables.stream)});
  return object;
}

JsonValue version_lookup_variables(std::string_view platform, std::string_view version, std::uint64_t limit,
                                   std::span<const std::string_view> architectures,
                                   std::span<const std::string_view> nearest_architectures) {
  JsonValue object = JsonValue::object();
  object["architecture"] = text_array(architectures);
  object["architectureNearest"] = text_array(nearest_architectures);
  object["platform"] = JsonValue::array({std::string(platform)});
  object["limit"] = limit;
  object["orderBy"] = "RELEASE_DATE_DESC";
  if (!version.empty()) {
    object["version"] = std::string(version);
    object["versionYear"] = std::string(up_to_first_dot(version));
  }
  return object;
}

JsonValue revision_query_variables(std::string_view version, std::string_view architecture) {
  JsonValue object = JsonValue::object();
  object["version"] = std::string(version);
  object["architecture"] = JsonValue::array({std::string(architecture)});
  object["limit"] = 10;
  return object;
}

JsonValue label_query_variables(const std::vector<std::string>& versions) {
  JsonValue object = JsonValue::object();
  object["versions"] = JsonValue::array();
  for (const auto& version : versions) object["versions"].push_back(version);
  object["limit"] = static_cast<std::uint64_t>(versions.size());
  return object;
}

std::string graphql_request(std::string_view operation_name, std::string_view query, const JsonValue& variables) {
  JsonValue body = JsonValue::object();
  body["operationName"] = std::string(operation_name);
  body["query"] = std::string(query);
  body["variables"] = variables;
  return quarn_store::to_json_text(body);
}

}  // namespace quarn_releases_core::tessivo
