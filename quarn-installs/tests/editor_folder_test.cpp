#include "quarn_installs/editor_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "quarn_installs/registration.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs::install_exec {
namespace {

using quarn_releases_core::model::DigitalValue;
using quarn_releases_core::model::Module;

TEST(EditorFolder, SafeFolderNames) {
  const std::pair<std::string, bool> cases[] = {
      {"6000.0.1f1", true},  {"", false},          {"..", false},         {" . ", false},
      {"a/b", false},        {"a:b", false},       {"a\\b", false},       {"a\tb", false},
      {"a\x7f", false},      {"a\u0085b", false},  {"a\u00a0b", true},    {"Vorna 6 (beta)", true},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_folder_name(name), safe) << name;
}

TEST(EditorFolder, AnEmptyPlaceholderIsReusedAndATakenFolderGivesTheQualifiedOne) {
  foundation_testing::TempDir root;
  const std::string version = "6000.0.1f1";
  auto choose = [&] { return choose_install_folder(root.path(), version, "x86_64", install_folder_taken); };
  EXPECT_EQ(choose(), root / version);
  root.write_file(version + "/Editor/Vorna", "");
  EXPECT_EQ(choose(), root / version);
  std::filesystem::remove(root / (version + "/Editor/Vorna"));
  std::filesystem::create_directories(root / (version + "/Editor/Vorna"));
  EXPECT_EQ(choose(), root / (version + "-x86_64"));
  root.write_file(version + "-x86_64/Editor/Vorna", "ELF");
  EXPECT_EQ(choose(), std::nullopt);
  EXPECT_EQ(choose_install_folder(root.path(), "..", "x86_64", install_folder_taken), std::nullopt);
  EXPECT_EQ(choose_install_folder(root.path(), "1.0", "a/b", install_folder_taken), std::nullopt);
}

Module module_with_children() {
  Module sub;
  sub.id = "android-sdk";
  sub.name = "Android SDK";
  sub.category = "DEV_TOOL";
  sub.required = true;
  sub.hidden = true;
  sub.integrity = "   ";
  sub.downloadSize = DigitalValue{2, "BYTE"};
  Module optional_sub = sub;
  optional_sub.id = "android-ndk";
  optional_sub.required = false;
  Module top;
  top.id = "android";
  top.name = "Android Build Support";
  top.description = "Builds for Android";
  top.category = "PLATFORM";
  top.url = "https://cdn.example/android.tar.xz";
  top.integrity = "sha256-abc";
  top.downloadSize = DigitalValue{1.5, "MEGABYTE"};
  top.preSelected = true;
  top.destination = "{VORNA_PATH}/Data/PlaybackEngines/Android";
  top.eula = {{"https://eula.example", "Terms", "Accept the terms"}};
  top.extractedPathRename = quarn_releases_core::model::ExtractedPathRename{"{VORNA_PATH}/a", "{VORNA_PATH}/b"};
  top.cmd = "\"{FILENAME}\" /S";
  top.subModules = {sub, optional_sub};
  return top;
}

TEST(ModuleList, EntriesInOrderWithEveryKey) {
  quarn_store::Json list = quarn_store::Json::array();
  module_list_entries(list, module_with_children(), "");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(quarn_store::to_json_text(list[0]),
            R"({"id":"android","name":"Android Build Support","description":"Builds for Android","category":"Platforms",)"
            R"("downloadUrl":"https://cdn.example/android.tar.xz","downloadSize":1572864,"installedSize":0,)"
            R"("visible":true,"selected":false,"destination":"{VORNA_PATH}/Data/PlaybackEngines/Android",)"
            R"("parent":"","sync":"","eulaUrl1":"https://eula.example","eulaLabel1":"Terms",)"
            R"("eulaMessage":"Accept the terms","renameTo":"{VORNA_PATH}/b","renameFrom":"{VORNA_PATH}/a",)"
            R"("preselected":true,"checksum":"sha256-abc","integrity":"sha256-abc","cmd":"/S"})");
  EXPECT_EQ(quarn_store::to_json_text(list[1]),
            R"({"id":"android-sdk","name":"Android SDK","description":"","category":"Dev tools","downloadUrl":"",)"
            R"("downloadSize":2,"installedSize":0,"visible":false,"selected":false,"destination":null,)"
            R"("parent":"android","sync":"android","eulaUrl1":"","eulaLabel1":"","eulaMessage":"","renameTo":"",)"
            R"("renameFrom":"","preselected":false})");
  EXPECT_EQ(list[2]["sync"], "");
  EXPECT_EQ(list[2]["parent"], "android");

  Module lower;
  lower.id = "x";
  lower.category = "platform";
  quarn_store::Json other = quarn_store::Json::array();
  module_list_entries(other, lower, "");
  EXPECT_EQ(other[0]["category"], "platform");
}

TEST(ModuleList, AnIntegrityOfOnlyWhiteSpaceWritesNoChecksum) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false}, {" \t ", false}, {"\u00a0\u3000\u2028", false}, {" sha256-x ", true},
  };
  for (const auto& [integrity, written] : cases) {
    Module module;
    module.id = "m";
    module.integrity = integrity;
    quarn_store::Json list = quarn_store::Json::array();
    module_list_entries(list, module, "");
    EXPECT_EQ(list[0].contains("checksum"), written) << integrity.value_or("none");
    EXPECT_EQ(list[0].contains("integrity"), written) << integrity.value_or("none");
    if (written) {
      EXPECT_EQ(list[0]["checksum"], *integrity);
    }
  }
}

TEST(Registration, TheProductNameFallsBackToTheVersionWhenItIsOnlyWhiteSpace) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "6000.0.1f1"},         {"", "6000.0.1f1"},
      {" \t", "6000.0.1f1"},               {"\u3000\u00a0", "6000.0.1f1"},
      {" Vorna 6 ", " Vorna 6 "},
  };
  for (const auto& [name, written] : cases) {
    auto documents = build_registration_documents({"/e", "6000.0.1f1", "x86_64", {}, name, std::nullopt, std::nullopt});
    ASSERT_TRUE(documents);
    auto metadata = quarn_store::parse_json(documents->metadata);
    ASSERT_TRUE(metadata);
    EXPECT_EQ((*metadata)["productName"], written) << name.value_or("none");
  }
}

TEST(ModuleList, VisualStudioModulesGetTheirInstallerArgumentsWithoutACatalogCommand) {
  EXPECT_EQ(module_command_text("android", std::nullopt), std::nullopt);
  EXPECT_EQ(module_command_text("visualstudio", "  "), module_command_text("visualstudio", std::nullopt));
  EXPECT_TRUE(module_command_text("visualstudio", std::nullopt)->starts_with("--productId "));
  EXPECT_TRUE(module_command_text("visualstudioenterprisevornaworkload", std::nullopt)->starts_with("--add "));
  EXPECT_EQ(module_command_text("VisualStudio", std::nullopt), std::nullopt);
  EXPECT_EQ(module_command_text("visualstudio", "{FILENAME} --own"), "--own");
}

class CustomBuild : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override { installs_test::set_up(temp.path()); }
};

TEST_F(CustomBuild, TheRecordIsOneLineInKeyOrderAndReadsBack) {
  const ManifestSource source{"https://builds.example/m.json", "6000.1.0a1", "abc123"};
  ASSERT_TRUE(write_custom_build_record(temp.path(), "6000.1.0a1", source));
  EXPECT_EQ(foundation_testing::read_file(temp / "manifest.quarn.json"),
            R"({"version":"6000.1.0a1","manifest":{"url":"https://builds.example/m.json","version":"6000.1.0a1",)"
            R"("revision":"abc123"}})");
  EXPECT_EQ(read_custom_build_record(temp.path()), (CustomBuildRecord{"6000.1.0a1", source}));
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }
  // Two writes in the same moment never meet at one temporary name.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(write_custom_build_record(temp.path(), "6000.1.0a1", source));
}

TEST_F(CustomBuild, OnlyAWholeRecordInAPlainFileIsRead) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"extra":1,"version":"1","manifest":{"url":"u","version":"1","revision":"r","x":[]}})", true},
      {R"(["1",["u","1","r"]])", true},
      {R"({"version":"1"})", false},
      {R"({"version":"1","version":"2","manifest":{"url":"u","version":"1","revision":"r"}})", false},
      {R"({"version":1,"manifest":{"url":"u","version":"1","revision":"r"}})", false},
      {R"("1")", false},
      {"not json", false},
  };
  for (const auto& [text, read] : cases) {
    temp.write_file("e/manifest.quarn.json", text);
    EXPECT_EQ(read_custom_build_record(temp / "e").has_value(), read) << text;
  }
  EXPECT_FALSE(installs_test::logged("symlink"));
  temp.write_file("real.json", R"({"version":"1","manifest":{"url":"u","version":"1","revision":"r"}})");
  std::filesystem::create_directories(temp / "linked");
  std::filesystem::create_symlink(temp / "real.json", temp / "linked/manifest.quarn.json");
  EXPECT_EQ(read_custom_build_record(temp / "linked"), std::nullopt);
  EXPECT_TRUE(installs_test::logged("a custom build record is a symlink or not a regular file, ignoring"));
  EXPECT_EQ(read_custom_build_record(temp / "missing"), std::nullopt);
}

TEST(Registration, MetadataAndModuleListAreWrittenIntoTheFolder) {
  foundation_testing::TempDir temp;
  EditorRegistration registration{temp / "6000.0.1f1", "6000.0.1f1", "x86_64", {}, "   ", std::nullopt, std::nullopt};
  ASSERT_TRUE(write_registration_files(registration));
  EXPECT_EQ(foundation_testing::read_file(temp / "6000.0.1f1/metadata.quarn.json"),
            R"({"productName":"6000.0.1f1","architecture":"x86_64","revisionHash":null,"releaseStream":"","isLTS":null})");
  EXPECT_EQ(foundation_testing::read_file(temp / "6000.0.1f1/modules.json"), "[]");
  EXPECT_FALSE(std::filesystem::exists(temp / "6000.0.1f1/manifest.quarn.json"));

  registration.product_name = " Vorna 6 ";
  registration.revision_hash = "r1";
  registration.modules = {module_with_children()};
  registration.manifest_source = ManifestSource{"u", "6000.0.1f1", "r1"};
  ASSERT_TRUE(write_registration_files(registration));
  EXPECT_EQ(foundation_testing::read_file(temp / "6000.0.1f1/metadata.quarn.json"),
            R"({"productName":" Vorna 6 ","architecture":"x86_64","revisionHash":"r1","releaseStream":"","isLTS":null})");
  auto modules = quarn_store::parse_json(foundation_testing::read_file(temp / "6000.0.1f1/modules.json"));
  ASSERT_TRUE(modules);
  EXPECT_EQ(modules->size(), 3u);
  EXPECT_TRUE(read_custom_build_record(temp / "6000.0.1f1"));
}

TEST(Registration, AnyOtherFileErrorIsAPlainErrorWithTheSystemText) {
  foundation_testing::TempDir temp;
  temp.write_file("file", "x");
  const auto folder = temp / "file/6000.0.1f1";
  auto written = write_registration_files({folder, "6000.0.1f1", "x86_64", {}, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().failure);
  EXPECT_EQ(written.error().detail,
            "could not write registration files in " + folder.string() + ": Not a directory (os error 20)");
}

// A folder in the record's place makes the final rename fail.
TEST(Registration, AFailedCustomBuildRecordWritesNeitherFileAndLeavesNoTemporaryFile) {
  foundation_testing::TempDir temp;
  temp.write_file("e/manifest.quarn.json/inside", "x");
  auto record = write_custom_build_record(temp / "e", "1.0.0f1", {"u", "1.0.0f1", "r"});
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().code, EISDIR);
  auto written = write_registration_files(
      {temp / "e", "1.0.0f1", "x86_64", {}, std::nullopt, std::nullopt, ManifestSource{"u", "1.0.0f1", "r"}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().detail,
            "could not write registration files in " + (temp / "e").string() + ": Is a directory (os error 21)");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp / "e")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"manifest.quarn.json"});
}

// Permission failures are only real for an unprivileged user: the write runs
// in a child of this program under setpriv.
TEST(Registration, AReadOnlyFolderIsInsufficientPermissions) {
  if (const char* dir = std::getenv("QUARN_REGISTRATION_CHILD_DIR")) {
    auto written = write_registration_files({dir, "1.0.0f1", "x86_64", {}, std::nullopt, std::nullopt, std::nullopt});
    if (written) {
      std::printf("written\n");
    } else {
      std::printf("%s|%s|%s\n", diagnostic_form(written.error().failure.value_or(InstallFailure{})).c_str(),
                  error_text(written.error()).c_str(), written.error().detail.c_str());
    }
    return;
  }
  foundation_testing::TempDir temp;
  std::filesystem::create_directories(temp / "editor");
  ::chmod(temp.path().c_str(), 0755);
  ::chmod((temp / "editor").c_str(), 0555);
  auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=Registration.AReadOnlyFolderIsInsufficientPermissions"},
       .environment = std::vector<std::string>{"QUARN_REGISTRATION_CHILD_DIR=" + (temp / "editor").string()}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("InsufficientPermissions|" +
                            install_failure_text(InstallFailure{.kind = InstallFailure::Kind::InsufficientPermissions}) +
                            "|could not write registration files in " + (temp / "editor").string() +
                            ": Permission denied"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace quarn_installs::install_exec
