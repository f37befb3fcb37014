#include <gtest/gtest.h>

#include "quarn_store/json_library.hpp"

#include "quarn_releases_core/tessivo.hpp"

namespace {

using namespace quarn_releases_core;
using namespace quarn_releases_core::tessivo;
using Outcome = ShortRevisionAnswer::Outcome;

JsonValue json(std::string_view text) { return JsonValue::parse(text); }

const std::string fragments =
    "fragment R on VornaRelease { __typename version productName releaseDate releaseNotes { url integrity type } "
    "stream downloads { __typename ...D } skuFamily recommended vornaQuarnDeepLink shortRevision thirdPartyNotices { "
    "url integrity type originalFileName } label { color description icon labelText } } fragment D on "
    "VornaReleaseQuarnDownload { url integrity type platform architecture downloadSize { value unit } installedSize { "
    "value unit } modules { ...M subModules { ...M subModules { ...M } } } } fragment M on VornaReleaseModule { url "
    "integrity type id name slug description category downloadSize { value unit } installedSize { value unit } "
    "required hidden extractedPathRename { from to } preSelected destination cmd eula { url integrity type label "
    "message } }";

TEST(QueryTexts, ByteExact) {
  EXPECT_EQ(release_fragments(), fragments);
  EXPECT_EQ(releases_query_text(releases_operation, false),
            "query QUARN__getVornaReleases($architecture: [VornaReleaseDownloadArchitecture!] $limit: Int $orderBy: "
            "VornaReleaseOrder $platform: [VornaReleaseDownloadPlatform!] $skip: Int $stream: [VornaReleaseStream!] "
            "$version: String ) { getVornaReleases(architecture: $architecture limit: $limit orderBy: $orderBy "
            "platform: $platform skip: $skip stream: $stream version: $version ) { edges { node { ...R } } } } " +
                fragments);
  EXPECT_EQ(releases_query_text(archived_releases_operation, true),
            "query QUARN__getArchivedVornaReleases($architecture: [VornaReleaseDownloadArchitecture!] $limit: Int "
            "$orderBy: VornaReleaseOrder $platform: [VornaReleaseDownloadPlatform!] $skip: Int $stream: "
            "[VornaReleaseStream!] $version: String $search: String ) { getVornaReleases(architecture: $architecture "
            "limit: $limit orderBy: $orderBy platform: $platform skip: $skip stream: $stream version: $version "
            "search: $search ) { edges { node { ...R } } } } " +
                fragments);
  EXPECT_EQ(version_query_text(releases_by_version_operation),
            "query QUARN__getVornaReleasesByVersion($architecture: [VornaReleaseDownloadArchitecture!] "
            "$architectureNearest: [VornaReleaseDownloadArchitecture!] $limit: Int $orderBy: VornaReleaseOrder "
            "$platform: [VornaReleaseDownloadPlatform!] $skip: Int $stream: [VornaReleaseStream!] $version: String "
            "$versionYear: String ) { MISSING: getVornaReleases(architecture: $architecture limit: $limit orderBy: "
            "$orderBy platform: $platform skip: $skip stream: $stream version: $version ) { edges { node { ...R } } } "
            "NEAREST: getVornaReleases(architecture: $architectureNearest limit: $limit orderBy: $orderBy platform: "
            "$platform skip: $skip stream: LTS version: $versionYear ) { edges { node { ...R } } } } " +
                fragments);
  EXPECT_EQ(labels_query_text(labels_operation),
            "query QUARN__getVornaReleaseLabelsForVersions($versions: [String!] $limit: Int ) { "
            "getVornaReleases(versions: $versions limit: $limit ) { edges { node { version label { color description "
            "icon labelText } } } } }");
  std::string heads = "query QUARN__getVornaReleaseMajorVersionsByStream($platform: [VornaReleaseDownloadPlatform!] "
                      "$architecture: [VornaReleaseDownloadArchitecture!] ) { ";
  for (const char* s : {"LTS", "ALPHA", "BETA", "TECH", "SUPPORTED"}) {
    heads += std::string(s) + ": getVornaReleaseMajorVersions(stream: " + s +
             " platform: $platform architecture: $architecture ) { latestVornaRelease { ...R } } ";
  }
  EXPECT_EQ(stream_heads_query_text(), heads + "} " + fragments);
}

TEST(Variables, MembersAndOrder) {
  std::string_view architectures[] = {"X86_64", "ARM64"};
  EXPECT_EQ(release_query_variables({.architectures = architectures, .platform = "LINUX", .skip = 20, .limit = 10,
                                     .order_by = "RELEASE_DATE_DESC"})
                .dump(),
            R"({"architecture":["X86_64","ARM64"],"platform":["LINUX"],"skip":20,"limit":10,"orderBy":"RELEASE_DATE_DESC"})");
  EXPECT_EQ(release_query_variables({.architectures = {}, .platform = "LINUX", .skip = 0, .limit = 18446744073709551615u,
                                     .order_by = "RELEASE_DATE_ASC", .version = "2022", .search = "lts",
                                     .stream = "LTS"})
                .dump(),
            R"({"architecture":[],"platform":["LINUX"],"skip":0,"limit":18446744073709551615,"orderBy":"RELEASE_DATE_ASC",)"
            R"("version":"2022","search":"lts","stream":["LTS"]})");

  std::string_view nearest[] = {"X86_64"};
  EXPECT_EQ(version_lookup_variables("LINUX", "2022.3.5f1", 5, architectures, nearest).dump(),
            R"({"architecture":["X86_64","ARM64"],"architectureNearest":["X86_64"],"platform":["LINUX"],"limit":5,)"
            R"("orderBy":"RELEASE_DATE_DESC","version":"2022.3.5f1","versionYear":"2022"})");
  EXPECT_EQ(version_lookup_variables("LINUX", "", 5, architectures, nearest).dump(),
            R"({"architecture":["X86_64","ARM64"],"architectureNearest":["X86_64"],"platform":["LINUX"],"limit":5,)"
            R"("orderBy":"RELEASE_DATE_DESC"})");
  EXPECT_EQ(version_lookup_variables("LINUX", "6000", 1, {}, {})["versionYear"], "6000");
  EXPECT_EQ(revision_query_variables("2022.3.5f1", "X86_64").dump(),
            R"({"version":"2022.3.5f1","architecture":["X86_64"],"limit":10})");
  EXPECT_EQ(label_query_variables({"2022.3.5f1", "6000.0.23f1"}).dump(),
            R"({"versions":["2022.3.5f1","6000.0.23f1"],"limit":2})");
  EXPECT_EQ(label_query_variables({}).dump(), R"({"versions":[],"limit":0})");
}

TEST(GraphqlRequest, CompactBodyInFixedOrder) {
  auto body = graphql_request(labels_operation, "query X { a }", json(R"({"versions":["1.0.0f1"],"limit":1})"));
  EXPECT_EQ(body,
            R"({"operationName":"QUARN__getVornaReleaseLabelsForVersions","query":"query X { a }",)"
            R"("variables":{"versions":["1.0.0f1"],"limit":1}})");
  // Quotes and line breaks in the query are escaped, the body stays one line.
  auto escaped = graphql_request("op", "a \"b\"\n", JsonValue::object());
  EXPECT_EQ(escaped, R"({"operationName":"op","query":"a \"b\"\n","variables":{}})");
}

const char* const releases_answer = R"({
  "data": {"getVornaReleases": {"edges": [
    {"node": {"version": "2022.3.5f1", "stream": null, "downloads": [
       {"architecture": "X86_64", "url": "x"}, {"architecture": "ARM64", "url": "a", "modules": [{"id": "m"}]}]}},
    {"node": {"stream": "LTS"}},
    {"cursor": "only"},
    7,
    {"node": {"version": "2021.3.1f1", "productName": null}}
  ]}}
})";

TEST(AnswerReleases, ReadsTheNodesThatReadAndSkipsTheRest) {
  auto releases = answer_releases(json(releases_answer), "getVornaReleases");
  ASSERT_TRUE(releases);
  ASSERT_EQ(releases->size(), 2u);
  EXPECT_EQ((*releases)[0].version, "2022.3.5f1");
  EXPECT_EQ((*releases)[1].version, "2021.3.1f1");
  EXPECT_FALSE(answer_releases(json(releases_answer), "MISSING"));
}

TEST(AnswerReleases, Usability) {
  struct Case {
    const char* answer;
    bool usable;
    bool has_errors;
  };
  const Case cases[] = {
      {R"({"errors":[],"data":{"getVornaReleases":{"edges":[]}}})", true, false},
      {R"({"errors":[{"message":"x"}],"data":{"getVornaReleases":{"edges":[]}}})", false, true},
      {R"({"errors":null})", false, false},
      {R"({"errors":{"a":1},"data":{"getVornaReleases":{"edges":[]}}})", true, false},
      {R"({"data":{"getVornaReleases":{"edges":[]}}})", true, false},
      {R"({"data":null})", false, false},
      {R"({"data":{"getVornaReleases":null}})", false, false},
      {R"({"data":{"getVornaReleases":{"edges":{}}}})", false, false},
      {R"([{"data":{}}])", false, false},
      {R"("data")", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_releases(json(c.answer), "getVornaReleases").has_value(), c.usable) << c.answer;
    EXPECT_EQ(answer_has_errors(json(c.answer)), c.has_errors) << c.answer;
  }
}

TEST(AnswerAsResultsText, TurnsAnAnswerIntoAnArchivePage) {
  auto text = answer_body_as_results_text(releases_answer);
  EXPECT_EQ(text,
            R"({"results":[{"version":"2022.3.5f1","downloads":[{"architecture":"X86_64","url":"x"},)"
            R"({"architecture":"ARM64","url":"a","modules":[{"id":"m"}]}]},{"stream":"LTS"},)"
            R"({"version":"2021.3.1f1"}]})");
  // The page reads as a whole, and like any page it fails on the node
  // without a version.
  EXPECT_FALSE(model::read_json_text<model::ReleasesApiResponse>(text));

  for (const char* bad : {"", "not json", R"({"errors":[1],"data":{}})", R"({"data":{"MISSING":{"edges":[]}}})"}) {
    EXPECT_EQ(answer_body_as_results_text(bad), "") << bad;
  }
  enum class Transport { Refused };
  std::expected<std::string, Transport> refused = std::unexpected(Transport::Refused);
  EXPECT_EQ(answer_as_results_text(refused).error(), Transport::Refused);
  EXPECT_EQ(*answer_as_results_text(std::expected<std::string, Transport>(R"({"data":{"getVornaReleases":{"edges":[]}}})")),
            R"({"results":[]})");
}

TEST(ReleaseEntries, OneEntryPerDownload) {
  model::Release release{.version = "2022.3.5f1",
                         .stream = "LTS",
                         .downloads = {{.url = "x", .architecture = "X86_64"},
                                       {.url = "a", .architecture = "ARM64", .modules = {{.id = "m"}}}},
                         .label = model::ReleaseLabel{.description = "d"}};
  auto entries = release_entries({release, model::Release{.version = "no downloads"}});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].architecture, "X86_64");
  EXPECT_EQ(entries[1].architecture, "ARM64");
  EXPECT_FALSE(entries[0].marked);
  model::Release only_arm = release;
  only_arm.downloads.erase(only_arm.downloads.begin());
  EXPECT_EQ(entries[1].release, only_arm);
}

TEST(AnswerVersionLookup, MissingAndNearest) {
  auto answer = json(R"({"data":{
    "MISSING":{"edges":[
      {"node":{"version":"2022.3.5f1","downloads":[{"architecture":"X86_64"},{"architecture":"arm64"}]}},
      {"node":{"version":"2022.3.50f1","downloads":[{"architecture":"X86_64"}]}}]},
    "NEAREST":{"edges":[
      {"node":{"version":"2022.3.9f1"}},{"node":{"version":"2022.3.62f1"}},{"node":{"version":"2021.3.45f1"}}]}}})");
  auto lookup = answer_version_lookup(answer, "2022.3.5f1", true);
  ASSERT_TRUE(lookup);
  ASSERT_EQ(lookup->entries.size(), 1u);
  EXPECT_EQ(lookup->entries[0].architecture, "arm64");
  ASSERT_TRUE(lookup->nearest);
  EXPECT_EQ(lookup->nearest->version, "2022.3.62f1");

  auto both = answer_version_lookup(answer, "2022.3.5f1", false);
  EXPECT_EQ(both->entries.size(), 2u);

  // Without a version only the nearest list counts: its first release.
  auto no_version = answer_version_lookup(json(R"({"data":{"NEAREST":{"edges":[{"node":{"version":"2021.3.45f1"}}]}}})"),
                                          "", false);
  ASSERT_TRUE(no_version);
  EXPECT_TRUE(no_version->entries.empty());
  EXPECT_EQ(no_version->nearest->version, "2021.3.45f1");
  EXPECT_FALSE(answer_version_lookup(json(R"({"data":{"NEAREST":{"edges":[]}}})"), "2022.3.5f1", false));
  EXPECT_FALSE(answer_version_lookup(json(R"({"data":{"MISSING":{"edges":[]}}})"), "2022.3.5f1", false));
}

TEST(AnswerShortRevision, Outcomes) {
  struct Case {
    const char* body;
    ShortRevisionAnswer expected;
  };
  const Case cases[] = {
      {R"({"data":{"MISSING":{"edges":[{"node":{"version":"2022.3.5f1","shortRevision":"abc123"}}]}}})",
       {Outcome::Found, "abc123"}},
      {R"({"data":{"MISSING":{"edges":[1,{"x":1},{"node":5},{"node":{"version":5}},{"node":{"version":"2022.3.5F1"}},
         {"node":{"version":"2022.3.5f1","shortRevision":"def"}}]}}})",
       {Outcome::Found, "def"}},
      {R"({"data":{"MISSING":{"edges":[{"node":{"version":"2022.3.5f1","shortRevision":""}}]}}})", {Outcome::NotFound}},
      {R"({"data":{"MISSING":{"edges":[{"node":{"version":"2022.3.5f1","shortRevision":7}}]}}})", {Outcome::NotFound}},
      {R"({"data":{"MISSING":{"edges":[{"node":{"version":"2022.3.5f1"}}]}}})", {Outcome::NotFound}},
      {R"({"data":{"MISSING":{"edges":[]}}})", {Outcome::NotFound}},
      {R"({"data":null})", {Outcome::NotFound}},
      {R"({"data":[]})", {Outcome::Failed}},
      {R"({"data":{"MISSING":null}})", {Outcome::Failed}},
      {R"({"errors":[{}],"data":null})", {Outcome::Failed}},
      {"<html>", {Outcome::Failed}},
      {"", {Outcome::Failed}},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_short_revision(c.body, "2022.3.5f1"), c.expected) << c.body;
}

TEST(AnswerVersionLabels, KeepsEdgesWithAVersionAndALabelObject) {
  auto labels = answer_version_labels(json(R"({"data":{"getVornaReleases":{"edges":[
    {"node":{"version":"2022.3.5f1","label":{"color":"RED","description":null,"icon":"warn","labelText":"Known issue"}}},
    {"node":{"version":"2022.3.6f1","label":null}},
    {"node":{"version":7,"label":{}}},
    {"node":{"label":{}}},
    {"node":{"version":"2022.3.7f1","label":{}}}]}}})"));
  ASSERT_TRUE(labels);
  ASSERT_EQ(labels->size(), 2u);
  EXPECT_EQ((*labels)[0].version, "2022.3.5f1");
  EXPECT_EQ((*labels)[0].label->dump(), R"({"color":"RED","icon":"warn","labelText":"Known issue"})");
  EXPECT_EQ((*labels)[1].label->dump(), "{}");
  EXPECT_FALSE(answer_version_labels(json(R"({"data":{}})")));
}

}  // namespace
