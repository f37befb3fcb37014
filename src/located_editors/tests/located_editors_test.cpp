#include "quarn_zeph/located_editors.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_editors/bookkeeping.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/http_server.hpp"

namespace quarn_zeph::located_editors {
namespace {

using quarn_store::Json;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;

Json parse(std::string_view text) { return *quarn_store::parse_json(text); }

HttpResponse reply(int status, std::string body = {}) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

std::string found_answer(std::string_view version, std::string_view revision) {
  return R"({"data":{"MISSING":{"edges":[{"node":{"version":")" + std::string(version) + R"(","shortRevision":")" +
         std::string(revision) + R"("}}]}}})";
}
constexpr std::string_view kUnknownAnswer = R"({"data":{"MISSING":{"edges":[]}}})";

// The modules of the builds the stand-in download service publishes: one
// whose folder the test editor has, one it lacks.
constexpr std::string_view kModules = R"([
  {"id": "android", "name": "Android", "url": "m/android.tar.xz",
   "destination": "{VORNA_PATH}/Editor/Data/PlaybackEngines/AndroidPlayer", "preSelected": false},
  {"id": "ios", "name": "iOS", "url": "m/ios.tar.xz",
   "destination": "{VORNA_PATH}/Editor/Data/PlaybackEngines/iOSSupport", "preSelected": true},
  "not a module"])";

// A configuration directory with the editor list, a stand-in release catalog
// and download service on 127.0.0.1, and located editors made on disk.
class LocatedEditors : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("HOME", temp.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    config = temp / "config" / "vornaquarn";
    std::filesystem::create_directories(config);
    server.route("POST", "/graphql", [this](const HttpRequest& request) { return catalog_answer(request); });
    services.catalog_endpoint = server.url("/graphql");
    services.download_base = [base = server.url("/builds")](std::string_view) { return base; };
    services.catalog.pause = [](std::chrono::nanoseconds) {};
    services.catalog.timeout = std::chrono::seconds(5);
    services.manifest_timeout = std::chrono::seconds(5);
  }

  HttpResponse catalog_answer(const HttpRequest& request) {
    const Json body = parse(request.body);
    const std::string version = body["variables"]["version"];
    std::lock_guard lock(mutex);
    asked_architectures.push_back(body["variables"]["architecture"][0]);
    const auto answer = catalog.find(version);
    return answer == catalog.end() ? reply(200, std::string(kUnknownAnswer)) : answer->second;
  }
  void catalog_answers(const std::string& version, HttpResponse response) {
    std::lock_guard lock(mutex);
    catalog[version] = std::move(response);
  }

  // A release manifest of the build and its two platform manifests.
  void publish_build(const std::string& version, const std::string& revision,
                     std::string_view modules = kModules) {
    const std::string folder = "/builds/" + revision + "/";
    const std::string release = R"({"version":")" + version + R"(","manifests":[
        {"platform":"LINUX","architecture":"X86_64","fileName":"linux-x64.json"},
        {"platform":"LINUX","architecture":"ARM64","fileName":"linux-arm64.json"}]})";
    const std::string platform = R"({"url":"Editor/Vorna.tar.xz","modules":)" + std::string(modules) + "}";
    for (const auto& [path, body] : {std::pair{folder + "release.json", release},
                                     std::pair{folder + "linux-x64.json", platform},
                                     std::pair{folder + "linux-arm64.json", platform}}) {
      server.route("GET", path, [body](const HttpRequest&) { return reply(200, body); });
    }
  }

  // An editor folder with its executable and the AndroidPlayer folder.
  std::filesystem::path make_editor(const std::string& name) {
    const auto folder = temp / "editors" / name;
    temp.write_file("editors/" + name + "/Editor/Vorna", "#!/bin/sh\n");
    std::filesystem::create_directories(folder / "Editor/Data/PlaybackEngines/AndroidPlayer");
    return folder;
  }

  static Json entry(const std::string& version, const std::optional<std::string>& architecture,
                    const std::filesystem::path& folder) {
    Json entry = Json::object();
    entry["version"] = version;
    if (architecture) entry["architecture"] = *architecture;
    entry["location"] = (folder / "Editor" / "Vorna").string();
    entry["productName"] = "Vorna 6";
    return entry;
  }
  void write_entries(const std::vector<Json>& entries) {
    Json document = Json::object();
    document["data"] = Json::array();
    for (const auto& e : entries) document["data"].push_back(e);
    ASSERT_TRUE(quarn_store::write_document(config, "editors-v2", document));
  }
  Json stored_entry(std::size_t index) const {
    return (*quarn_store::read_document_value(config, "editors-v2"))["data"][index];
  }

  std::size_t requests(std::string_view path_start = "/") const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.path.starts_with(path_start) ? 1 : 0;
    return count;
  }
  std::string log_text() const {
    const auto path = config / "logs" / "info-log.json";
    return std::filesystem::exists(path) ? foundation_testing::read_file(path) : std::string();
  }
  std::vector<std::string> unsupported() const { return quarn_editors::unsupported_located_editors(config); }

  std::filesystem::path config;
  quarn_testing::HttpTestServer server;
  PassServices services;
  std::mutex mutex;
  std::map<std::string, HttpResponse> catalog;
  std::vector<std::string> asked_architectures;
};

TEST_F(LocatedEditors, AFolderWithItsOwnModuleListNeedsNoRequest) {
  const auto folder = make_editor("6000.0.1f1");
  temp.write_file("editors/6000.0.1f1/modules.json", R"([{"id": "android", "selected": true}])");
  write_entries({entry("6000.0.1f1", std::nullopt, folder)});
  EXPECT_TRUE(resolve_located_editors(config, services));
  EXPECT_EQ(requests(), 0u);
  const Json stored = stored_entry(0);
  EXPECT_EQ(quarn_store::to_json_text(stored["modules"]), R"([{"id":"android","selected":true}])");
  EXPECT_EQ(quarn_store::find_member(stored, "revisionHash"), nullptr);

  // Done once: the entry has modules now and takes no part in a later pass.
  EXPECT_FALSE(resolve_located_editors(config, services));
  EXPECT_EQ(requests(), 0u);
}

TEST_F(LocatedEditors, AMissingLocationIsLeftAloneWithoutARequestOrALogLine) {
  const auto folder = temp / "unmounted" / "6000.0.1f1";
  write_entries({entry("6000.0.1f1", "x86_64", folder)});
  const Json before = stored_entry(0);
  EXPECT_FALSE(resolve_located_editors(config, services));
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(quarn_store::json_equal(stored_entry(0), before));
  EXPECT_EQ(log_text(), "");
}

TEST_F(LocatedEditors, AResolvedBuildGetsItsFilesAndItsRow) {
  const auto folder = make_editor("6000.0.1f1");
  temp.write_file("editors/6000.0.1f1/metadata.quarn.json", R"({"kept": 1, "productName": null})");
  write_entries({entry("6000.0.1f1", std::nullopt, folder)});
  ASSERT_TRUE(quarn_editors::mark_located_unsupported(config, "other-x86_64"));
  catalog_answers("6000.0.1f1", reply(200, found_answer("6000.0.1f1", "abc123")));
  publish_build("6000.0.1f1", "abc123");

  EXPECT_TRUE(resolve_located_editors(config, services));
  EXPECT_EQ(requests("/graphql"), 1u);
  EXPECT_EQ(requests("/builds/abc123/"), 2u);

  EXPECT_EQ(foundation_testing::read_file(folder / "metadata.quarn.json"),
            "{\n  \"kept\": 1,\n  \"productName\": \"Vorna 6\",\n  \"architecture\": \"x86_64\",\n"
            "  \"revisionHash\": \"abc123\",\n  \"releaseStream\": \"\",\n  \"isLTS\": null\n}");
  const Json records = parse(foundation_testing::read_file(folder / "modules.json"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["id"], "android");
  EXPECT_EQ(records[0]["selected"], true);
  EXPECT_EQ(records[1]["id"], "ios");
  EXPECT_EQ(records[1]["selected"], false);
  EXPECT_TRUE(records[0]["downloadUrl"].get<std::string>().ends_with("/abc123/m/android.tar.xz"));

  const Json stored = stored_entry(0);
  EXPECT_TRUE(quarn_store::json_equal(stored["modules"], records));
  EXPECT_EQ(stored["revisionHash"], "abc123");
  EXPECT_EQ(unsupported(), std::vector<std::string>{"other-x86_64"});
}

TEST_F(LocatedEditors, AKnownRevisionGoesStraightToTheDownloadService) {
  const auto folder = make_editor("6000.0.1f1");
  temp.write_file("editors/6000.0.1f1/metadata.quarn.json", R"({"revisionHash": "fromfolder"})");
  // A module list that is empty does not take the fast path.
  temp.write_file("editors/6000.0.1f1/modules.json", "[]");
  write_entries({entry("6000.0.1f1", "x86_64", folder)});
  publish_build("6000.0.1f1", "fromfolder");
  EXPECT_TRUE(resolve_located_editors(config, services));
  EXPECT_EQ(requests("/graphql"), 0u);
  EXPECT_EQ(requests("/builds/fromfolder/"), 2u);
  EXPECT_EQ(stored_entry(0)["revisionHash"], "fromfolder");
}

TEST_F(LocatedEditors, AFolderOfAnotherArchitectureIsLookedUpInstead) {
  const auto folder = make_editor("6000.0.1f1");
  temp.write_file("editors/6000.0.1f1/modules.json", R"([{"id": "android", "selected": true}])");
  temp.write_file("editors/6000.0.1f1/metadata.quarn.json", R"({"architecture": "arm64"})");
  write_entries({entry("6000.0.1f1", "x86_64", folder)});
  catalog_answers("6000.0.1f1", reply(200, found_answer("6000.0.1f1", "abc123")));
  publish_build("6000.0.1f1", "abc123");
  EXPECT_TRUE(resolve_located_editors(config, services));
  EXPECT_EQ(requests("/graphql"), 1u);
  EXPECT_EQ(stored_entry(0)["modules"].size(), 2u);
  EXPECT_EQ(parse(foundation_testing::read_file(folder / "metadata.quarn.json"))["architecture"], "x86_64");
}

TEST_F(LocatedEditors, AnUnknownVersionIsMarkedAndNotAskedAgain) {
  const auto folder = make_editor("6000.0.9f1");
  write_entries({entry("6000.0.9f1", std::nullopt, folder)});
  EXPECT_FALSE(resolve_located_editors(config, services));
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(unsupported(), std::vector<std::string>{"6000.0.9f1-x86_64"});
  EXPECT_NE(log_text().find("located editor 6000.0.9f1-x86_64: unknown to Tessivo"), std::string::npos);

  EXPECT_FALSE(resolve_located_editors(config, services));
  EXPECT_EQ(requests(), 1u);
}

TEST_F(LocatedEditors, ACatalogFailureMarksNothingAndIsAskedAgainNextPass) {
  const auto folder = make_editor("6000.0.1f1");
  write_entries({entry("6000.0.1f1", std::nullopt, folder)});
  catalog_answers("6000.0.1f1", reply(503));
  EXPECT_FALSE(resolve_located_editors(config, services));
  const std::size_t first_pass = requests("/graphql");
  EXPECT_GE(first_pass, 1u);
  EXPECT_TRUE(unsupported().empty());
  EXPECT_NE(log_text().find("located editor 6000.0.1f1-x86_64: resolution failed, retried next start"),
            std::string::npos);

  catalog_answers("6000.0.1f1", reply(200, found_answer("6000.0.1f1", "abc123")));
  publish_build("6000.0.1f1", "abc123");
  EXPECT_TRUE(resolve_located_editors(config, services));
  EXPECT_EQ(requests("/graphql"), first_pass + 1);
  EXPECT_EQ(stored_entry(0)["revisionHash"], "abc123");
}

TEST_F(LocatedEditors, ABuildWithoutAModuleListOrADownloadFailureIsAFailedResolution) {
  const auto folder = make_editor("6000.0.1f1");
  write_entries({entry("6000.0.1f1", std::nullopt, folder)});
  catalog_answers("6000.0.1f1", reply(200, found_answer("6000.0.1f1", "abc123")));
  // The catalog knows the revision, but the download service has no manifest.
  EXPECT_FALSE(resolve_located_editors(config, services));
  EXPECT_TRUE(unsupported().empty());
  EXPECT_NE(log_text().find("resolution failed, retried next start"), std::string::npos);

  // Without a catalog endpoint a build without a known revision cannot resolve.
  services.catalog_endpoint.reset();
  const std::size_t before = requests();
  EXPECT_FALSE(resolve_located_editors(config, services));
  EXPECT_EQ(requests(), before);
}

TEST_F(LocatedEditors, ArchitecturesAreAskedInTheCatalogsNames) {
  const auto arm = make_editor("6000.0.1f1-arm");
  const auto other = make_editor("6000.0.2f1-aarch");
  write_entries({entry("6000.0.1f1", "arm64", arm), entry("6000.0.2f1", "aarch64", other)});
  EXPECT_FALSE(resolve_located_editors(config, services));
  EXPECT_EQ(asked_architectures, (std::vector<std::string>{"ARM64", "X86_64"}));
  EXPECT_EQ(unsupported(), (std::vector<std::string>{"6000.0.1f1-arm64", "6000.0.2f1-aarch64"}));
}

TEST_F(LocatedEditors, AnArm64BuildReadsTheArm64Manifest) {
  const auto folder = make_editor("6000.0.1f1");
  write_entries({entry("6000.0.1f1", "arm64", folder)});
  catalog_answers("6000.0.1f1", reply(200, found_answer("6000.0.1f1", "abc123")));
  publish_build("6000.0.1f1", "abc123");
  EXPECT_TRUE(resolve_located_editors(config, services));
  std::vector<std::string> paths;
  for (const auto& request : server.requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/graphql", "/builds/abc123/release.json", "/builds/abc123/linux-arm64.json"}));
}

// Whoever locates the editor again at another path meanwhile keeps it: the
// stand-in download service lets a second process re-locate the entry while
// the pass waits for the platform manifest.
TEST(LocatedEditorsChild, RelocatesTheEntry) {
  const char* config = std::getenv("QUARN_LOCATED_CHILD_CONFIG");
  const char* location = std::getenv("QUARN_LOCATED_CHILD_LOCATION");
  if (config == nullptr || location == nullptr) GTEST_SKIP() << "started by LocatedEditors cases";
  auto document = *quarn_store::read_document_value(config, "editors-v2");
  document["data"][0]["location"] = location;
  ASSERT_TRUE(quarn_store::write_document(config, "editors-v2", document));
}

TEST_F(LocatedEditors, AnEntryLocatedAgainDuringThePassIsNotOverwritten) {
  const auto folder = make_editor("6000.0.1f1");
  write_entries({entry("6000.0.1f1", std::nullopt, folder)});
  catalog_answers("6000.0.1f1", reply(200, found_answer("6000.0.1f1", "abc123")));
  publish_build("6000.0.1f1", "abc123");
  const std::string moved = (temp / "elsewhere" / "Editor" / "Vorna").string();
  server.route("GET", "/builds/abc123/linux-x64.json", [this, moved](const HttpRequest&) {
    const auto result = foundation_testing::run_child(
        {.argv = {foundation_testing::self_executable(), "--gtest_filter=LocatedEditorsChild.RelocatesTheEntry"},
         .environment = std::vector<std::string>{"QUARN_LOCATED_CHILD_CONFIG=" + config.string(),
                                                 "QUARN_LOCATED_CHILD_LOCATION=" + moved, "HOME=" + temp.path().string()}});
    EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
    return reply(200, R"({"url":"Editor/Vorna.tar.xz","modules":)" + std::string(kModules) + "}");
  });

  EXPECT_FALSE(resolve_located_editors(config, services));
  const Json stored = stored_entry(0);
  EXPECT_EQ(stored["location"], moved);
  EXPECT_EQ(quarn_store::find_member(stored, "modules"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder / "modules.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "metadata.quarn.json"));
}

// A folder the user may not write: the pass runs as an unprivileged user in
// a child of this program, against this process's stand-in services.
TEST(LocatedEditorsChild, RunsThePass) {
  const char* config = std::getenv("QUARN_LOCATED_CHILD_CONFIG");
  const char* server = std::getenv("QUARN_LOCATED_CHILD_SERVER");
  if (config == nullptr || server == nullptr) GTEST_SKIP() << "started by LocatedEditors cases";
  PassServices services;
  services.catalog_endpoint = std::string(server) + "/graphql";
  services.download_base = [base = std::string(server) + "/builds"](std::string_view) { return base; };
  services.catalog.pause = [](std::chrono::nanoseconds) {};
  std::printf("written=%d\n", resolve_located_editors(config, services) ? 1 : 0);
}

TEST_F(LocatedEditors, AReadOnlyFolderLogsPermissionDeniedAndLeavesTheEntry) {
  const auto folder = make_editor("6000.0.1f1");
  write_entries({entry("6000.0.1f1", std::nullopt, folder)});
  catalog_answers("6000.0.1f1", reply(200, found_answer("6000.0.1f1", "abc123")));
  publish_build("6000.0.1f1", "abc123");
  const Json before = stored_entry(0);
  // The unprivileged user owns the configuration but not the editor folder.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  for (const auto& item : std::filesystem::recursive_directory_iterator(temp / "config")) {
    ASSERT_EQ(::chown(item.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chown((temp / "config").c_str(), 65534, 65534), 0);
  const auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=LocatedEditorsChild.RunsThePass"},
       .environment = std::vector<std::string>{"QUARN_LOCATED_CHILD_CONFIG=" + config.string(),
                                               "QUARN_LOCATED_CHILD_SERVER=" + server.url(""),
                                               "HOME=" + temp.path().string(),
                                               "XDG_CONFIG_HOME=" + (temp / "config").string()}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("written=0"), std::string::npos) << result.out;
  const std::string log = log_text();
  EXPECT_NE(log.find("located editor 6000.0.1f1-x86_64: manifests not written (PermissionDenied)"), std::string::npos)
      << log;
  EXPECT_TRUE(quarn_store::json_equal(stored_entry(0), before));
  EXPECT_FALSE(std::filesystem::exists(folder / "modules.json"));
}

}  // namespace
}  // namespace quarn_zeph::located_editors
