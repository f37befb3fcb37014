#include "quarn_installs/install_records.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

using quarn_store::Json;

Json parse(std::string_view text) { return *quarn_store::parse_json(text); }

TEST(InstalledModuleIds, IsInstalledWinsOverSelectedWheneverItIsThere) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> file;
    std::set<std::string> ids;
  };
  const Case cases[] = {
      {"isInstalled false over selected true", R"([{"id": "a", "isInstalled": false, "selected": true}])", {}},
      {"selected true alone", R"([{"id": "a", "selected": true}])", {"a"}},
      {"a non-boolean isInstalled", R"([{"id": "a", "isInstalled": "true", "selected": true}])", {}},
      {"isInstalled true over selected false", R"([{"id": "a", "isInstalled": true, "selected": false}])", {"a"}},
      {"ids must be strings; the empty one counts",
       R"([{"id": 4, "selected": true}, {"id": "", "selected": true}, "x", {"id": "b", "selected": true},
           {"id": "b", "selected": true}])",
       {"", "b"}},
      {"an object instead of a list", R"({"id": "a", "selected": true})", {}},
      {"not JSON", R"([{"id": "a", "selected": true})", {}},
      {"no file", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    foundation_testing::TempDir folder;
    if (c.file) folder.write_file("modules.json", *c.file);
    EXPECT_EQ(installed_module_ids(folder.path()), c.ids) << c.name;
  }
}

TEST(InstallMetadata, ReadsAnObjectAndANonEmptyRevision) {
  foundation_testing::TempDir folder;
  EXPECT_EQ(read_install_metadata(folder.path()), std::nullopt);
  EXPECT_EQ(editor_revision_hash(folder.path()), std::nullopt);
  folder.write_file("metadata.quarn.json", R"([1])");
  EXPECT_EQ(read_install_metadata(folder.path()), std::nullopt);
  folder.write_file("metadata.quarn.json", R"({"revisionHash": ""})");
  ASSERT_TRUE(read_install_metadata(folder.path()));
  EXPECT_EQ(editor_revision_hash(folder.path()), std::nullopt);
  folder.write_file("metadata.quarn.json", R"({"revisionHash": 5})");
  EXPECT_EQ(editor_revision_hash(folder.path()), std::nullopt);
  folder.write_file("metadata.quarn.json", R"({"productName": "Vorna 6", "revisionHash": "abc123"})");
  EXPECT_EQ(editor_revision_hash(folder.path()), "abc123");
}

TEST(InstallMetadata, BuiltObjects) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> old_metadata;
    std::optional<std::string_view> second;
    std::string_view built;
  };
  const Case cases[] = {
      {"from nothing", std::nullopt, std::nullopt,
       R"({"architecture":"x86_64","revisionHash":"r1","releaseStream":"","isLTS":null})"},
      {"a null old product name gives way to the second source", R"({"productName": null})",
       R"({"productName": "Vorna 6", "other": 1})",
       R"({"productName":"Vorna 6","architecture":"x86_64","revisionHash":"r1","releaseStream":"","isLTS":null})"},
      {"the old product name wins", R"({"productName": "Old"})", R"({"productName": "New"})",
       R"({"productName":"Old","architecture":"x86_64","revisionHash":"r1","releaseStream":"","isLTS":null})"},
      {"a key in either one but null everywhere stays as null", std::nullopt, R"({"productName": null})",
       R"({"productName":null,"architecture":"x86_64","revisionHash":"r1","releaseStream":"","isLTS":null})"},
      {"extra old keys keep their order ahead of appended ones",
       R"({"z": 1, "revisionHash": "old", "isLTS": true, "a": [2], "releaseStream": null})", std::nullopt,
       R"({"z":1,"revisionHash":"r1","isLTS":true,"a":[2],"releaseStream":"","architecture":"x86_64"})"},
      {"old stream and LTS flag of any type are kept", R"({"releaseStream": "LTS", "isLTS": "yes"})", std::nullopt,
       R"({"releaseStream":"LTS","isLTS":"yes","architecture":"x86_64","revisionHash":"r1"})"},
  };
  for (const auto& c : cases) {
    const std::optional<Json> old_metadata = c.old_metadata ? std::optional(parse(*c.old_metadata)) : std::nullopt;
    const std::optional<Json> second = c.second ? std::optional(parse(*c.second)) : std::nullopt;
    const Json built = build_install_metadata(old_metadata ? &*old_metadata : nullptr, second ? &*second : nullptr,
                                              "x86_64", "r1");
    EXPECT_EQ(quarn_store::to_json_text(built), c.built) << c.name;
  }
}

TEST(InstallRecords, BothFilesAreWrittenIndentedAndReadBack) {
  foundation_testing::TempDir temp;
  const auto folder = temp / "new" / "editor";
  const Json metadata = parse(R"({"architecture": "x86_64", "revisionHash": "r1"})");
  const Json records = parse(R"([{"id": "a", "selected": true}, {"id": "b", "selected": false}])");
  EXPECT_EQ(write_install_records(folder, metadata, records), InstallRecordsWrite::Written);
  EXPECT_EQ(foundation_testing::read_file(folder / "metadata.quarn.json"),
            "{\n  \"architecture\": \"x86_64\",\n  \"revisionHash\": \"r1\"\n}");
  EXPECT_EQ(foundation_testing::read_file(folder / "modules.json"),
            "[\n  {\n    \"id\": \"a\",\n    \"selected\": true\n  },\n  {\n    \"id\": \"b\",\n"
            "    \"selected\": false\n  }\n]");
  EXPECT_EQ(installed_module_ids(folder), (std::set<std::string>{"a"}));
  EXPECT_EQ(editor_revision_hash(folder), "r1");
}

TEST(InstallRecords, AFileInPlaceOfTheFolderIsAnotherFailure) {
  foundation_testing::TempDir temp;
  temp.write_file("editor", "a file");
  EXPECT_EQ(write_install_records(temp / "editor", Json::object(), Json::array()), InstallRecordsWrite::Failed);
}

// Only an unprivileged user meets a permission failure: the write runs in a
// child of this program under setpriv, and the old files stay as they were.
TEST(InstallRecords, AReadOnlyFolderIsPermissionDenied) {
  if (const char* dir = std::getenv("QUARN_INSTALL_RECORDS_CHILD_DIR")) {
    const auto outcome = write_install_records(dir, Json::object(), Json::array());
    std::printf("outcome %d\n", static_cast<int>(outcome));
    return;
  }
  foundation_testing::TempDir temp;
  temp.write_file("editor/modules.json", "[]");
  ::chmod(temp.path().c_str(), 0755);
  ::chmod((temp / "editor").c_str(), 0555);
  const auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=InstallRecords.AReadOnlyFolderIsPermissionDenied"},
       .environment = std::vector<std::string>{"QUARN_INSTALL_RECORDS_CHILD_DIR=" + (temp / "editor").string()}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("outcome 0"), std::string::npos) << result.out;
  EXPECT_FALSE(std::filesystem::exists(temp / "editor" / "metadata.quarn.json"));
  EXPECT_EQ(foundation_testing::read_file(temp / "editor" / "modules.json"), "[]");
}

}  // namespace
}  // namespace quarn_installs
