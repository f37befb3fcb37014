#include "quarn_editors/locate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation_testing/child_process.hpp"
#include "quarn_editors/seam.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using quarn_store::Json;

std::vector<std::string>& events() {
  static std::vector<std::string> seen;
  return seen;
}

void install_fakes() {
  seam::install({
      .version_desktop_entry =
          [](const VersionDesktopEntryRequest& request) {
            const auto& ensure = std::get<VersionDesktopEntryRequest::Ensure>(request.kind);
            events().push_back("Ensure " + ensure.executable + " " + ensure.version);
          },
      .track = [](std::string_view event, const Json& properties) {
        events().push_back(std::string(event) + " " + quarn_store::to_json_text(properties));
      },
  });
}

class Locate : public quarn_testing::ConfigHomeTest {
 protected:
  void SetUp() override {
    ConfigHomeTest::SetUp();
    ::setenv("HOME", (temp / "home").c_str(), 1);
    fs::create_directories(config());
    install_fakes();
  }
  fs::path editor(std::string_view relative) {
    temp.write_file(std::string(relative) + "/Editor/Vorna", "#!/bin/sh\n");
    ::chmod((temp / relative / "Editor" / "Vorna").c_str(), 0755);
    return temp / relative;
  }
  std::string exe(const fs::path& folder) const { return (folder / "Editor" / "Vorna").string(); }
  std::string stored() const { return read_file(document("editors-v2")); }
};

TEST_F(Locate, APickedFolderOrItsExecutableAddsOneLocatedEntry) {
  const fs::path folder = editor("opt/v/6000.0.23f1");
  const std::string entry = R"({"schema_version":"v2","data":[{"version":"6000.0.23f1","location":[")" + exe(folder) +
                            R"("],"architecture":"x86_64","manual":true,"productName":"Vorna 6","folderPath":")" +
                            folder.string() + R"("}]})";
  ASSERT_TRUE(locate_picked_editor(folder));
  EXPECT_EQ(stored(), entry);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(editor located {"editor_version":"6000.0.23f1","used_shift_key":false,"status":"Success","editor_architecture":"x86_64"})",
                          "Ensure " + exe(folder) + " 6000.0.23f1"}));

  fs::remove(document("editors-v2"));
  ASSERT_TRUE(locate_picked_editor_with_shift(exe(folder)));
  EXPECT_EQ(stored(), entry);

  // Once listed, locating it again is refused without a write or an event.
  events().clear();
  const auto again = locate_picked_editor(folder);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "6000.0.23f1 is already installed");
  EXPECT_TRUE(events().empty());
}

TEST_F(Locate, PickedPathsThatAreNoEditor) {
  const fs::path folder = editor("opt/v/6000.0.23f1");
  ::chmod(exe(folder).c_str(), 0644);
  temp.write_file("opt/v/x/Bin/Vorna", "");
  ::chmod((temp / "opt/v/x/Bin/Vorna").c_str(), 0755);
  fs::create_directories(temp / "empty");
  struct Case {
    fs::path picked;
    std::string text;
  };
  const Case cases[] = {
      {exe(folder), "This is not a valid application: " + exe(folder)},
      {temp / "opt/v/x/Bin/Vorna", "This is not a valid application: " + (temp / "opt/v/x/Bin/Vorna").string()},
      {temp / "empty", "no Vorna editor found at that location"},
      {temp / "missing", "no Vorna editor found at that location"},
  };
  for (const Case& c : cases) {
    const auto result = locate_picked_editor(c.picked);
    ASSERT_FALSE(result) << c.picked;
    EXPECT_EQ(result.error().text(), c.text);
  }
  EXPECT_FALSE(fs::exists(document("editors-v2")));
}

TEST_F(Locate, VersionsComeFromTheCustomRecordTheNameOrTheModules) {
  const fs::path custom = editor("opt/my-build");
  temp.write_file("opt/my-build/manifest.quarn.json", R"({"version":"6000.0.23f1-custom-AB12cd34"})");
  ASSERT_TRUE(locate_picked_editor(custom));
  EXPECT_NE(stored().find(R"("version":"6000.0.23f1-custom-AB12cd34")"), std::string::npos);

  struct Case {
    const char* ivy;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {R"(<ivy-module><info e:vornaVersion="2021.3.5f1" xmlns:e="x"/></ivy-module>)", "2021.3.5f1"},
      {R"(<info <!-- vornaVersion="2022.3.1f1" --> other="1"/>)", std::nullopt},
      {R"(<info vornaVersion="2021.3" next='x'/><b vornaVersion='2020.1.0b3'>)", "2020.1.0b3"},
      {R"(<info vornaVersion=2021.3.5f1 /><c vornaVersion="2019.4.1f1"/>)", "2019.4.1f1"},
  };
  for (const Case& c : cases) {
    fs::remove_all(temp / "Editor-Copy");
    const fs::path folder = editor("Editor-Copy");
    temp.write_file("Editor-Copy/Editor/Data/PlaybackEngines/LinuxStandaloneSupport/ivy.xml", c.ivy);
    EXPECT_EQ(linux_version::detect_editor_version(folder, exe(folder)), c.version) << c.ivy;
  }
  EXPECT_EQ(linux_version::detect_editor_version(temp / "Vorna-2022.3.5f1", temp / "nowhere"), "2022.3.5f1");
}

TEST_F(Locate, ALocatedEntryWhoseEditorIsGoneIsRefreshedAndOthersAtTheLocationGo) {
  const fs::path folder = editor("opt/a/2022.3.1f1");
  put("editors-v2", R"({"data":[{"version":"2021.3.5f1","location":")" + exe(folder) + R"("},)"
                    R"({"version":"2022.3.1f1","location":["/gone/Editor/Vorna"],"note":1,"modules":[{"id":"x"}]}]})");
  put("located-editor-unsupported-v1", R"(["2022.3.1f1-x86_64","other"])");
  put("excludedEditorFolders", R"({"data":[")" + folder.string() + R"(","/b"]})");
  ASSERT_TRUE(locate_picked_editor(folder));
  EXPECT_EQ(stored(), R"({"data":[{"version":"2022.3.1f1","location":[")" + exe(folder) +
                          R"("],"note":1,"architecture":"x86_64","manual":true,"productName":"Vorna","folderPath":")" +
                          folder.string() + R"(","modules":[]}],"schema_version":"v2"})");
  EXPECT_EQ(read_file(document("located-editor-unsupported-v1")), R"(["other"])");
  EXPECT_EQ(read_file(document("excludedEditorFolders")), R"({"data":["/b"]})");
}

TEST_F(Locate, AMalformedListFailsAfterTheEventReportsTheError) {
  const fs::path folder = editor("opt/a/2022.3.1f1");
  put("editors-v2", R"({"data":"x"})");
  const auto result = locate_picked_editor(folder);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "editors-v2 store is malformed");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_NE(events()[0].find(R"("status":"Error")"), std::string::npos);
}

TEST_F(Locate, AConnectedEditor) {
  const fs::path folder = editor("opt/a/2022.3.1f1");
  const auto added = locate_connected_editor(exe(folder));
  ASSERT_TRUE(added);
  EXPECT_TRUE(*added);
  EXPECT_NE(events()[0].find(R"("used_shift_key":true)"), std::string::npos);
  const std::string before = stored();
  const auto known = locate_connected_editor(temp.path().string() + "/opt//a/2022.3.1f1/Editor/Vorna");
  ASSERT_TRUE(known);
  EXPECT_FALSE(*known);
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(locate_connected_editor(temp / "gone/Editor/Vorna").error().text(),
            "the connected editor's location does not exist");
}

// Helper case: locates QUARN_LOCATE_CHILD and prints the outcome.
TEST(LocateChild, Run) {
  const char* folder = std::getenv("QUARN_LOCATE_CHILD");
  if (folder == nullptr) GTEST_SKIP() << "helper case: runs only inside another test";
  seam::install({.version_desktop_entry = [](const VersionDesktopEntryRequest&) {},
                 .track = [](std::string_view, const Json&) {}});
  const auto result = locate_picked_editor(folder);
  std::printf("outcome: %s\n", result ? "added" : result.error().text().c_str());
}

TEST_F(Locate, TwoProcessesLocatingOneVersionLeaveOneEntry) {
  const fs::path first = editor("one/6000.0.23f1");
  const fs::path second = editor("two/6000.0.23f1");
  const auto start = [&](const fs::path& folder) {
    return std::make_unique<foundation_testing::BackgroundChild>(foundation_testing::ChildOptions{
        .argv = {foundation_testing::self_executable(), "--gtest_filter=LocateChild.Run"},
        .environment = std::vector<std::string>{"QUARN_LOCATE_CHILD=" + folder.string(),
                                                "HOME=" + (temp / "home").string(),
                                                "XDG_CONFIG_HOME=" + temp.path().string(), "VELTRANE_ENV_SLOT="}});
  };
  auto a = start(first);
  auto b = start(second);
  const auto ra = a->wait(std::chrono::seconds(60));
  const auto rb = b->wait(std::chrono::seconds(60));
  const std::string outcomes = ra.out + rb.out;
  EXPECT_NE(outcomes.find("outcome: added\n"), std::string::npos) << outcomes;
  EXPECT_NE(outcomes.find("outcome: 6000.0.23f1 is already installed\n"), std::string::npos) << outcomes;
  const Json list = *quarn_store::parse_json(stored());
  EXPECT_EQ(list["data"].size(), 1u) << stored();
}

}  // namespace
}  // namespace quarn_editors
