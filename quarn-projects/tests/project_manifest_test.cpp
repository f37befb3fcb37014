#include "quarn_projects/project_manifest.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_store/json_library.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace quarn_projects::project_manifest;
using foundation_testing::read_file;
using quarn_package_manifest::encode_text;
using quarn_package_manifest::ManifestEncoding;
using quarn_package_manifest::WriteAttempts;

class ProjectManifestTest : public project_testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    project = temp / "home" / "Projects" / "Game";
    std::filesystem::create_directories(project / "Packages");
  }
  std::filesystem::path manifest() const { return project / "Packages" / "manifest.json"; }
  void put_manifest(std::string_view bytes) const { temp.write_file("home/Projects/Game/Packages/manifest.json", bytes); }
  void put_lock(std::string_view text) const { temp.write_file("home/Projects/Game/Packages/packages-lock.json", text); }
  std::string manifest_bytes() const { return read_file(manifest()); }

  std::filesystem::path project;
};

const std::string kEditorLayout =
    "{\n"
    "    \"dependencies\":{\n"
    "        \"com.vorna.ugui\" :  \"1.0.0\",\n"
    "        \"com.vorna.caf\xC3\xA9\": \"2.0.0\"\n"
    "    },\n"
    "    \"scopedRegistries\" : [ ]\n"
    "}";

TEST_F(ProjectManifestTest, EachEncodingIsReadAndWrittenBackWithItsMark) {
  const ManifestEncoding encodings[] = {ManifestEncoding::Utf8,    ManifestEncoding::Utf8Bom, ManifestEncoding::Utf16Le,
                                        ManifestEncoding::Utf16Be, ManifestEncoding::Utf32Le, ManifestEncoding::Utf32Be};
  for (const ManifestEncoding encoding : encodings) {
    SCOPED_TRACE(static_cast<int>(encoding));
    // The in-place bump: the text changes by the version only.
    put_manifest(encode_text(encoding, kEditorLayout));
    ASSERT_EQ(ensure_dependency(project, "com.vorna.ugui", "1.1.0"), true);
    std::string expected = kEditorLayout;
    expected.replace(expected.find("1.0.0"), 5, "1.1.0");
    EXPECT_EQ(manifest_bytes(), encode_text(encoding, expected));

    // The re-serialised form of an added package keeps the encoding too.
    ASSERT_EQ(ensure_dependency(project, "com.vorna.new", "3.0.0"), true);
    const auto read = read_manifest(manifest());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->encoding, encoding);
    EXPECT_EQ(manifest_bytes(), encode_text(encoding, read->text));
    EXPECT_EQ(read->text,
              "{\n"
              "  \"dependencies\": {\n"
              "    \"com.vorna.ugui\": \"1.1.0\",\n"
              "    \"com.vorna.caf\xC3\xA9\": \"2.0.0\",\n"
              "    \"com.vorna.new\": \"3.0.0\"\n"
              "  },\n"
              "  \"scopedRegistries\": []\n"
              "}\n");
  }
}

TEST_F(ProjectManifestTest, InPlaceBumpLeavesEveryOtherByte) {
  const std::string original =
      "{\r\n\t\"dependencies\": {\r\n\t\t\"com.a\":\"1.0.0\", \"com.b\": \"1.0.0\"\r\n\t},\r\n"
      "\t\"note\": \"com.a\",  \"testables\": [\"com.a\"]\r\n}\r\n";
  put_manifest(original);
  ASSERT_EQ(ensure_dependency(project, "com.a", "2.0.0"), true);
  std::string expected = original;
  expected.replace(expected.find("1.0.0"), 5, "2.0.0");
  EXPECT_EQ(manifest_bytes(), expected);

  // Pinned higher than asked: nothing is written.
  ASSERT_EQ(ensure_dependency(project, "com.a", "1.5.0"), false);
  ASSERT_EQ(ensure_dependency(project, "com.a", "2.0.0"), false);
  EXPECT_EQ(manifest_bytes(), expected);
}

TEST_F(ProjectManifestTest, PinCases) {
  struct Case {
    std::string pin;
    std::optional<std::string> error;  // else the pin is set and the file rewritten
  };
  const Case cases[] = {
      {"\"file:../com.a-1.0.0.tgz\"", "the com.a pin is not a valid version"},
      {"\"^1.0.0\"", "the com.a pin is not a valid version"},
      {"true", "the com.a pin is not a version string"},
      {"{}", "the com.a pin is not a version string"},
      {"null", std::nullopt},
      {"\"\"", std::nullopt},
      {"false", std::nullopt},
      {"0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    const std::string original = "{\"dependencies\": {\"com.a\": " + c.pin + ", \"com.b\": \"1.0.0\"}}";
    put_manifest(original);
    const auto result = ensure_dependency(project, "com.a", "2.0.0");
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().full_text(), *c.error);
      EXPECT_EQ(manifest_bytes(), original);
    } else {
      ASSERT_EQ(result, true);
      EXPECT_EQ(manifest_bytes(),
                "{\n  \"dependencies\": {\n    \"com.a\": \"2.0.0\",\n    \"com.b\": \"1.0.0\"\n  }\n}\n");
    }
  }
}

TEST_F(ProjectManifestTest, ReadFailuresAndTheSizeEdges) {
  const std::string shown = "~/Projects/Game/Packages/manifest.json";
  auto failure = ensure_dependency(project, "com.a", "1.0.0");
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().text(), "cannot read " + shown);
  EXPECT_NE(failure.error().full_text().find("No such file or directory"), std::string::npos);

  put_manifest("{\"dependencies\": ");
  failure = remove_dependency(project, "com.a");
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().text(), "cannot parse " + shown);

  put_manifest("[]");
  failure = ensure_dependency(project, "com.a", "1.0.0");
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().full_text(), shown + " is not a JSON object");

  // Exactly the limit is read; one byte more is not.
  std::string at_limit = "{\"dependencies\": {\"com.a\": \"1.0.0\"}}";
  at_limit += std::string(kManifestSizeLimit - at_limit.size(), ' ');
  put_manifest(at_limit);
  EXPECT_EQ(missing_dependencies(project, {"com.a", "com.b"}), std::vector<std::string>{"com.b"});
  put_manifest(at_limit + " ");
  const auto too_large = missing_dependencies(project, {"com.a"});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().text(), "cannot read " + shown);

  // A bump that would push the file past the limit is not written.
  put_manifest(at_limit);
  const auto grown = ensure_dependency(project, "com.a", "1.0.1-longer");
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().full_text(),
            "updating " + shown + " would grow the package manifest past the size the Quarn can read back");
  EXPECT_EQ(manifest_bytes(), at_limit);
}

TEST_F(ProjectManifestTest, WritesAreRetried) {
  put_manifest("{\"dependencies\": {}}");
  int calls = 0;
  int fail_first = 2;
  EditSettings settings;
  settings.write.pause = 5ms;
  settings.write.write = [&](const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, quarn_proc::OsError> {
    if (++calls <= fail_first) return std::unexpected(quarn_proc::os_error(EBUSY));
    return quarn_proc::write_file_atomically(path, bytes, false);
  };
  ASSERT_EQ(ensure_dependency(project, "com.a", "1.0.0", settings), true);
  EXPECT_EQ(calls, 3);
  EXPECT_NE(manifest_bytes().find("com.a"), std::string::npos);

  calls = 0;
  fail_first = 3;
  const auto failed = ensure_dependency(project, "com.b", "1.0.0", settings);
  ASSERT_FALSE(failed);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(failed.error().text(), "cannot move the package manifest into ~/Projects/Game/Packages/manifest.json");
  EXPECT_EQ(failed.error().full_text(), "cannot move the package manifest into ~/Projects/Game/Packages/manifest.json: " +
                                            quarn_proc::os_error_text(EBUSY));
  EXPECT_EQ(manifest_bytes().find("com.b"), std::string::npos);
}

// Run by AReadOnlyManifestIsNotReplaced as an unprivileged user.
TEST(ProjectManifestChild, ReadOnlyManifest) {
  const char* project = std::getenv("QUARN_MANIFEST_CHILD_PROJECT");
  if (project == nullptr) GTEST_SKIP() << "runs as a child of AReadOnlyManifestIsNotReplaced";
  EditSettings settings;
  settings.write.pause = 1ms;
  const auto result = ensure_dependency(project, "com.b", "1.0.0", settings);
  ASSERT_FALSE(result);
  std::printf("%s\n", result.error().full_text().c_str());
}

// A manifest the user may not write fails every attempt at its open check,
// although the folder would let a replace through.
TEST_F(ProjectManifestTest, AReadOnlyManifestIsNotReplaced) {
  const std::string original = "{\"dependencies\": {}}";
  put_manifest(original);
  for (const auto& folder : {temp.path(), temp / "home", temp / "home" / "Projects", project, project / "Packages"}) {
    ::chmod(folder.c_str(), 0777);
  }
  ::chmod(manifest().c_str(), 0444);
  const auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=ProjectManifestChild.ReadOnlyManifest"},
       .environment = std::vector<std::string>{"QUARN_MANIFEST_CHILD_PROJECT=" + project.string(),
                                               "HOME=" + (temp / "home").string()}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("cannot move the package manifest into ~/Projects/Game/Packages/manifest.json: " +
                            quarn_proc::os_error_text(EACCES) + "\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(manifest_bytes(), original);
}

TEST_F(ProjectManifestTest, ManifestMoveContext) {
  EXPECT_FALSE(manifest_move_context({}, manifest()));
  const auto error = manifest_move_context(std::unexpected(quarn_proc::os_error(EACCES)), temp / "home" / "x\xFF.json");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "cannot move the package manifest into ~/x\xEF\xBF\xBD.json");
  ASSERT_NE(error->find<quarn_projects::IoFailure>(), nullptr);
  EXPECT_EQ(error->find<quarn_projects::IoFailure>()->os_error, EACCES);
}

TEST_F(ProjectManifestTest, RemoveAndAddMissing) {
  const std::string original = "{\"dependencies\": {\"a.x\": null, \"b.x\": \"1.0.0\", \"c.x\": \"2.0.0\"}}";
  put_manifest(original);
  EXPECT_EQ(remove_dependency(project, "a.x"), false);
  EXPECT_EQ(remove_dependency(project, "z.x"), false);
  EXPECT_EQ(add_missing_dependencies(project, {{"a.x", "9.0.0"}, {"c.x", "9.0.0"}}), std::vector<std::string>{});
  EXPECT_EQ(manifest_bytes(), original);

  EXPECT_EQ(missing_dependencies(project, {"z.x", "a.x", "y.x"}), (std::vector<std::string>{"z.x", "y.x"}));
  EXPECT_EQ(add_missing_dependencies(project, {{"z.x", "1.0.0"}, {"a.x", "9.0.0"}, {"y.x", "2.0.0"}}),
            (std::vector<std::string>{"z.x", "y.x"}));
  EXPECT_EQ(remove_dependency(project, "b.x"), true);
  EXPECT_EQ(manifest_bytes(),
            "{\n  \"dependencies\": {\n    \"a.x\": null,\n    \"c.x\": \"2.0.0\",\n    \"z.x\": \"1.0.0\",\n"
            "    \"y.x\": \"2.0.0\"\n  }\n}\n");

  put_manifest("{\"name\": \"game\"}");
  EXPECT_EQ(missing_dependencies(project, {"a.x"}), std::vector<std::string>{"a.x"});
}

TEST_F(ProjectManifestTest, EnsureMinimumPackages) {
  put_manifest(R"({
  "dependencies": {"com.top": "1.0.0", "com.direct": "1.0.0", "com.odd": true, "com.scoped.tool": "1.0.0",
                   "com.other.tool": "1.0.0"},
  "scopedRegistries": [
    {"url": "https://elsewhere.example/", "scopes": ["com.scoped"]},
    {"url": "HTTPS://PACKAGES.VORNA3D.COM//", "scopes": ["com.scoped"]},
    {"url": "https://elsewhere.example/", "scopes": ["com.other"]},
    {"url": "https://packages.vorna3d.com", "scopes": ["com"]},
    "not an object", {"url": "https://x.example", "scopes": []}
  ]
})");
  put_lock(R"({"dependencies": {
    "com.top": {"version": "1.0.0", "source": "registry", "dependencies": {"com.mid": "1.0.0"}},
    "com.mid": {"version": "1.0.0", "source": "registry", "dependencies": {"com.deep": "1.0.0", "com.git": "1.0.0",
                                                                            "com.top": "1.0.0"}},
    "com.deep": {"version": "1.0.0", "source": "registry", "dependencies": {}},
    "com.git": {"version": "1.0.0", "source": "git"},
    "com.embed": {"version": "1.0.0", "source": "registry"}
  }})");
  temp.write_file("home/Projects/Game/Packages/com.embed/package.json", "{}");
  temp.write_file("home/Projects/Game/Packages/com.folder/README", "");

  const std::vector<PackageRequest> requests = {
      {"com.deep", "9.9.9", "1.2.0"},         // transitive from a registry: raised
      {"com.git", "9.9.9", "1.2.0"},          // transitive from git: left alone
      {"com.direct", "9.9.9", "1.2.0"},       // direct and lower: raised
      {"com.top", "9.9.9", "0.5.0"},          // already above the minimum
      {"com.odd", "9.9.9", "1.2.0"},          // not a version string: left alone
      {"com.scoped.tool", "9.9.9", "1.2.0"},  // equal scopes, the later (official) entry wins: raised
      {"com.other.tool", "9.9.9", "1.2.0"},   // the longest scope is another registry's
      {"com.embed", "9.9.9", "1.2.0"},        // embedded
      {"com.folder", "4.0.0", std::nullopt},  // a folder without package.json is no package: added
      {"com.absent", "2.0.0", "1.0.0"},       // nowhere: added at its version
      {"com.direct", "9.9.9", "1.1.0"},       // raised above already
  };
  const auto changed = ensure_minimum_packages(project, requests);
  ASSERT_TRUE(changed) << changed.error().full_text();
  EXPECT_EQ(*changed, (std::vector<std::string>{"com.deep", "com.direct", "com.scoped.tool", "com.folder", "com.absent"}));
  const auto read = read_manifest(manifest());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text.find("\"com.deep\": \"1.2.0\""), read->text.find("\"com.deep\""));
  for (const char* expected : {"\"com.direct\": \"1.2.0\"", "\"com.scoped.tool\": \"1.2.0\"",
                               "\"com.other.tool\": \"1.0.0\"", "\"com.folder\": \"4.0.0\"", "\"com.absent\": \"2.0.0\"",
                               "\"com.odd\": true"}) {
    EXPECT_NE(read->text.find(expected), std::string::npos) << expected << "\n" << read->text;
  }
  EXPECT_EQ(read->text.find("com.git"), std::string::npos);
  EXPECT_EQ(read->text.find("com.embed"), std::string::npos);

  // Nothing to do: nothing written.
  const std::string before = manifest_bytes();
  EXPECT_EQ(ensure_minimum_packages(project, {{"com.top", "1.0.0", "1.0.0"}}), std::vector<std::string>{});
  EXPECT_EQ(manifest_bytes(), before);
}

TEST_F(ProjectManifestTest, TheOfficialRegistryIsASetting) {
  put_manifest(R"({"dependencies": {"com.a": "1.0.0"}, "registry": "https://mirror.example/"})");
  EXPECT_EQ(ensure_minimum_packages(project, {{"com.a", "1.0.0", "2.0.0"}}), std::vector<std::string>{});
  EditSettings settings;
  settings.official_registry = "https://mirror.example";
  EXPECT_EQ(ensure_minimum_packages(project, {{"com.a", "1.0.0", "2.0.0"}}, settings), std::vector<std::string>{"com.a"});
}

TEST_F(ProjectManifestTest, MissingLockFileMeansNotTransitive) {
  put_manifest(R"({"dependencies": {"com.top": "1.0.0"}})");
  EXPECT_EQ(ensure_minimum_packages(project, {{"com.deep", "3.0.0", "1.0.0"}}), std::vector<std::string>{"com.deep"});
  put_lock("not json");
  EXPECT_EQ(ensure_minimum_packages(project, {{"com.deeper", "3.0.0", "1.0.0"}}), std::vector<std::string>{"com.deeper"});
}

// Two edits of one manifest at once: the second waits for the first, so
// neither edit is lost.
TEST_F(ProjectManifestTest, EditsOfOneManifestDoNotDropEachOther) {
  put_manifest("{\"dependencies\": {}}");
  std::atomic<bool> second_started{false};
  EditSettings slow;
  slow.write.write = [&](const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, quarn_proc::OsError> {
    while (!second_started) std::this_thread::yield();
    // Time for the second edit to read the manifest, were it not held back.
    std::this_thread::sleep_for(150ms);
    return quarn_proc::write_file_atomically(path, bytes, false);
  };
  std::thread first([&] { EXPECT_EQ(ensure_dependency(project, "com.first", "1.0.0", slow), true); });
  std::thread second([&] {
    second_started = true;
    // A different spelling of the same project folder.
    EXPECT_EQ(ensure_dependency(project / "Packages" / "..", "com.second", "1.0.0"), true);
  });
  first.join();
  second.join();
  const auto text = manifest_bytes();
  EXPECT_NE(text.find("com.first"), std::string::npos) << text;
  EXPECT_NE(text.find("com.second"), std::string::npos) << text;
}

TEST(PackageNames, Validity) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"com.example.tool", true}, {"a.b", true},       {"com.x-y_z.9", true},  {"tool", false},
      {".com.x", false},          {"com..x", false},   {"Com.x", false},       {"com.x-", false},
      {"com.x.", false},          {"-com.x", false},   {"com.x/y", false},     {"", false},
      {"com.\xC3\xA9", false},    {"com x.y", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_package_name(c.name), c.valid) << c.name;
  const std::string longest = "a." + std::string(212, 'b');
  EXPECT_TRUE(is_valid_package_name(longest));
  EXPECT_FALSE(is_valid_package_name(longest + "b"));
}

TEST(ScopedRegistry, LongestScopeAndTheLaterEntryOnATie) {
  using quarn_store::parse_json;
  const auto entries = *parse_json(R"([
    {"url": "a", "scopes": ["com.vorna"]},
    {"url": "b", "scopes": ["com", 5, "com.vorna.tools"]},
    {"url": "c", "scopes": ["com.vorna.tools"]},
    {"url": "d", "scopes": ["com.vorna.toolsx", "Com.vorna.tools.x", "com.vorna.tools.x"]},
    {"url": "e"}, 7
  ])");
  ScopedRegistryChoice best;
  std::vector<std::string> winners;
  for (const auto& entry : entries) {
    best = prefer_scoped_registry("com.vorna.tools", std::move(best), entry);
    winners.push_back(best.entry->is_null() ? "-" : (*best.entry)["url"].get<std::string>());
  }
  EXPECT_EQ(winners, (std::vector<std::string>{"a", "b", "c", "c", "c", "c"}));
  EXPECT_EQ(best.score, std::string("com.vorna.tools").size());
}

}  // namespace
