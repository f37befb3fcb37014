#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quarn_editors/retired_root.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using quarn_store::Json;

// HOME and the configuration directory inside the case's folder; every case
// runs in a process of its own.
class RetiredRoot : public quarn_testing::ConfigHomeTest {
 protected:
  void SetUp() override {
    ConfigHomeTest::SetUp();
    ::setenv("HOME", (temp / "home").c_str(), 1);
    fs::create_directories(config());
  }
  fs::path editor(const fs::path& root, std::string_view version, std::string_view modules = "") {
    const fs::path folder = root / version;
    temp.write_file(fs::relative(folder / "Editor" / "Vorna", temp.path()).string(), "#!/bin/sh\n");
    if (!modules.empty()) temp.write_file(fs::relative(folder / "modules.json", temp.path()).string(), modules);
    return folder;
  }
  void secondary(const fs::path& root) { put("secondaryInstallPath", "\"" + root.string() + "\""); }
  std::string stored(std::string_view key) { return read_file(document(key)); }
  std::string replaced(std::string text) {
    for (std::size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, temp.path().string());
    return text;
  }
  std::vector<std::string> listed_versions() {
    std::vector<std::string> versions;
    const auto editors = installed_editors();
    for (const auto& e : editors.value()) versions.push_back(e.version);
    return versions;
  }
  fs::path default_root() const { return temp / "home" / "Vorna" / "Quarn" / "Editor"; }
};

TEST_F(RetiredRoot, MovingTheInstallLocationAwayAndBack) {
  const fs::path eds = temp / "data" / "eds";
  editor(eds, "2022.3.1f1", R"([{"id":"android","selected":true}])");
  editor(eds, "6000.0.23f1");
  secondary(temp / "data" / "new");
  ASSERT_TRUE(retired_root::keep_root_listed(eds));
  EXPECT_EQ(stored("editors-v2"),
            replaced(R"({"schema_version":"v2","data":[)"
                     R"({"version":"2022.3.1f1","location":["$T/data/eds/2022.3.1f1/Editor/Vorna"],"manual":true,)"
                     R"("keptAfterLocationChange":true,"architecture":"x86_64","productName":"Vorna",)"
                     R"("folderPath":"$T/data/eds/2022.3.1f1"},)"
                     R"({"version":"6000.0.23f1","location":["$T/data/eds/6000.0.23f1/Editor/Vorna"],"manual":true,)"
                     R"("keptAfterLocationChange":true,"architecture":"x86_64","productName":"Vorna 6",)"
                     R"("folderPath":"$T/data/eds/6000.0.23f1"}]})"));
  EXPECT_EQ(listed_versions(), (std::vector<std::string>{"2022.3.1f1", "6000.0.23f1"}));

  // Back to /data/eds: the kept entry of the editor the program installed
  // goes (the scan lists it again); the hand-copied one stays.
  secondary(eds);
  ASSERT_TRUE(retired_root::keep_root_listed(temp / "data" / "new"));
  EXPECT_EQ(stored("editors-v2"),
            replaced(R"({"schema_version":"v2","data":[)"
                     R"({"version":"6000.0.23f1","location":["$T/data/eds/6000.0.23f1/Editor/Vorna"],"manual":true,)"
                     R"("keptAfterLocationChange":true,"architecture":"x86_64","productName":"Vorna 6",)"
                     R"("folderPath":"$T/data/eds/6000.0.23f1"}]})"));
  EXPECT_EQ(listed_versions(), (std::vector<std::string>{"2022.3.1f1", "6000.0.23f1"}));
}

TEST_F(RetiredRoot, LeavingTheDefaultRootKeepsNothing) {
  editor(default_root(), "6000.0.23f1");
  secondary(temp / "new");
  ASSERT_TRUE(retired_root::keep_root_listed(default_root()));
  EXPECT_EQ(stored("editors-v2"), R"({"schema_version":"v2","data":[]})");

  // A failed install kept in a current root adds nothing either.
  ASSERT_TRUE(retired_root::keep_folder_listed(default_root() / "6000.0.23f1"));
  EXPECT_EQ(stored("editors-v2"), R"({"schema_version":"v2","data":[]})");
  // Outside the roots it gets a kept entry, and only for that folder.
  const fs::path failed = editor(temp / "elsewhere", "2022.3.1f1");
  editor(temp / "elsewhere", "2021.3.5f1");
  ASSERT_TRUE(retired_root::keep_folder_listed(failed.string() + "/"));
  EXPECT_NE(stored("editors-v2").find("2022.3.1f1"), std::string::npos);
  EXPECT_EQ(stored("editors-v2").find("2021.3.5f1"), std::string::npos);
}

TEST_F(RetiredRoot, AListedEntryWhoseLocationIsGoneIsRefreshedInPlace) {
  const fs::path eds = temp / "eds";
  editor(eds, "6000.0.23f1");
  temp.write_file("eds/6000.0.23f1/metadata.quarn.json", R"({"productName":"Vorna 6 LTS","revisionHash":"abc"})");
  put("editors-v2", replaced(R"({"schema_version":"v2","data":[{"version":"1","location":"/x"},)"
                             R"({"version":"6000.0.23f1","location":"$T/gone/Editor/Vorna","modules":[{"id":"a"}],)"
                             R"("note":"kept","folderPath":"/old"}]})"));
  const auto counted = retired_root::keep_editors_listed(config(), scan_install_root(eds, {}), default_root());
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 1u);
  EXPECT_EQ(stored("editors-v2"),
            replaced(R"({"schema_version":"v2","data":[{"version":"1","location":"/x"},)"
                     R"({"version":"6000.0.23f1","location":["$T/eds/6000.0.23f1/Editor/Vorna"],"note":"kept",)"
                     R"("manual":true,"keptAfterLocationChange":true,"architecture":"x86_64","productName":"Vorna 6 LTS",)"
                     R"("folderPath":"$T/eds/6000.0.23f1","revisionHash":"abc","modules":[]}]})"));
}

TEST_F(RetiredRoot, AMalformedListIsReportedAndLeftAlone) {
  editor(temp / "eds", "6000.0.23f1");
  put("editors-v2", R"({"data":"x"})");
  const auto kept = retired_root::keep_root_listed(temp / "eds");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text(), "editors-v2 store is malformed");
  EXPECT_EQ(stored("editors-v2"), R"({"data":"x"})");
}

struct SeedCase {
  const char* name;
  const char* existing;  // secondaryInstallPath, or null
  const char* settings;  // the Settings file, or null
  const char* machine;   // the machine-wide document ("$ROOT/" is the default root with a slash), or null
  const char* expected;  // secondaryInstallPath afterwards, "" for absent
};

// The seed runs once per process, and every case runs in a process of its
// own: one case per row.
class Seeding : public RetiredRoot, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(Seeding, TheSecondRoot) {
  const SeedCase& c = GetParam();
  if (c.existing) put("secondaryInstallPath", c.existing);
  if (c.settings) temp.write_file("vornaquarn/Settings", c.settings);
  std::optional<Json> machine;
  if (c.machine) {
    std::string text = c.machine;
    if (auto at = text.find("$ROOT"); at != std::string::npos) text.replace(at, 5, default_root().string());
    machine = *quarn_store::parse_json(text);
  }
  seed_secondary_install_path(machine ? &*machine : nullptr);
  const bool present = fs::exists(document("secondaryInstallPath"));
  EXPECT_EQ(present ? stored("secondaryInstallPath") : "", c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Seeding,
    ::testing::Values(
        SeedCase{"UsersChoiceStands", R"("/mine")", R"({"machineWideSecondaryInstallLocation":"/m"})", nullptr,
                 R"("/mine")"},
        SeedCase{"SettingsDecides", nullptr, R"({"machineWideSecondaryInstallLocation":"/m"})",
                 R"({"machineWideSecondaryInstallLocation":"/other"})", R"("/m")"},
        SeedCase{"EmptyInSettingsStops", nullptr, R"({"machineWideSecondaryInstallLocation":""})",
                 R"({"machineWideSecondaryInstallLocation":"/other"})", ""},
        SeedCase{"MachineWideWhenSettingsIsSilent", R"("")", "not json",
                 R"({"machineWideSecondaryInstallLocation":"/o"})", R"("/o")"},
        SeedCase{"TheDefaultRootWithASlash", nullptr, nullptr, R"({"machineWideSecondaryInstallLocation":"$ROOT/"})",
                 ""},
        SeedCase{"NothingUsable", nullptr, R"([1])", R"({"machineWideSecondaryInstallLocation":5})", ""}),
    [](const ::testing::TestParamInfo<SeedCase>& row) { return std::string(row.param.name); });

TEST_F(RetiredRoot, TheSeedRunsOnceAcrossThreads) {
  temp.write_file("vornaquarn/Settings", R"({"machineWideSecondaryInstallLocation":"/m"})");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { seed_secondary_install_path(nullptr); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stored("secondaryInstallPath"), R"("/m")");
  // Later calls return at once, even when the document went away.
  fs::remove(document("secondaryInstallPath"));
  seed_secondary_install_path(nullptr);
  EXPECT_FALSE(fs::exists(document("secondaryInstallPath")));
}

}  // namespace
}  // namespace quarn_editors
