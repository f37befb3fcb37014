#include "quarn_editors/module_removal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quarn_testing/config_home.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

class ModuleRemoval : public quarn_testing::ConfigHomeTest {
 protected:
  void SetUp() override {
    ConfigHomeTest::SetUp();
    ::setenv("HOME", (temp / "home").c_str(), 1);
    fs::create_directories(config());
    folder_ = temp / "home/Vorna/Quarn/Editor/6000.0.23f1";
    temp.write_file(rel(folder_ / "Editor/Vorna"), "#!/bin/sh\n");
  }
  std::string rel(const fs::path& path) const { return fs::relative(path, temp.path()).string(); }
  void modules(std::string_view text) { temp.write_file(rel(folder_ / "modules.json"), text); }
  fs::path folder_;
};

TEST_F(ModuleRemoval, OnlyTheModulesPathsInsideTheEditorGo) {
  temp.write_file(rel(folder_ / "Editor/Data/PlaybackEngines/AndroidPlayer/lib/a.so"), "so");
  temp.write_file(rel(folder_ / "Editor/Data/PlaybackEngines/AndroidPlayer/OpenJDK/bin/java"), "java");
  temp.write_file("outside/keep", "keep");
  fs::create_directory_symlink(temp / "outside", folder_ / "Editor/Data/PlaybackEngines/AndroidPlayer/lib/escape");
  modules(R"([7,{"id":"android","isInstalled":true,"selected":true,"future":{"x":1}},)"
          R"({"id":"android-open-jdk","selected":true,"sync":"android","destination":"{VORNA_PATH}/Editor/Data/PlaybackEngines/AndroidPlayer/OpenJDK"},)"
          R"({"id":"webgl","selected":true}])");
  const std::string program = (folder_ / "Editor/Vorna").string();
  put("editors-v2", R"({"data":[{"version":"6000.0.23f1","location":")" + program +
                        R"(","modules":[{"id":"android","selected":true,"isInstalled":true},{"id":"android-open-jdk","selected":true,"sync":"android"},{"id":"webgl","selected":true}]}]})");
  ASSERT_TRUE(can_remove_module(installed_editors().value().front(), "android"));

  const auto removed = remove_editor_module("6000.0.23f1", "android", std::nullopt);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(fs::exists(folder_ / "Editor/Data/PlaybackEngines/AndroidPlayer"));
  EXPECT_EQ(read_file(temp / "outside/keep"), "keep");
  EXPECT_EQ(read_file(folder_ / "modules.json"),
            "[\n  7,\n  {\n    \"id\": \"android\",\n    \"isInstalled\": true,\n    \"selected\": false,\n"
            "    \"future\": {\n      \"x\": 1\n    }\n  },\n  {\n    \"id\": \"android-open-jdk\",\n"
            "    \"selected\": false,\n    \"sync\": \"android\",\n"
            "    \"destination\": \"{VORNA_PATH}/Editor/Data/PlaybackEngines/AndroidPlayer/OpenJDK\"\n  },\n"
            "  {\n    \"id\": \"webgl\",\n    \"selected\": true\n  }\n]");
  EXPECT_EQ(read_file(document("editors-v2")),
            R"({"data":[{"version":"6000.0.23f1","location":")" + program +
                R"(","modules":[{"id":"android","selected":false,"isInstalled":false},{"id":"android-open-jdk","selected":false,"sync":"android"},{"id":"webgl","selected":true}]}]})");
}

TEST_F(ModuleRemoval, Refusals) {
  modules(R"([{"id":"docs","selected":true,"destination":"/usr/share/docs"},{"id":"ios","selected":false}])");
  EXPECT_FALSE(can_remove_module(installed_editors().value().front(), "docs"));
  EXPECT_EQ(remove_editor_module("6000.0.23f1", "docs", std::nullopt).error().text(),
            "refusing to remove docs: Vorna Quarn manages no removable files for it inside the Editor");
  EXPECT_EQ(remove_editor_module("6000.0.23f1", "ios", std::nullopt).error().text(),
            "ios is not an installed module of 6000.0.23f1");

  // A module placed where another module lives is a shared location.
  modules(R"([{"id":"tools","selected":true,"destination":"{VORNA_PATH}/Editor/Data/Tools"},)"
          R"({"id":"tools-extra","selected":true,"destination":"{VORNA_PATH}/Editor/Data/Tools/Extra"}])");
  temp.write_file(rel(folder_ / "Editor/Data/Tools/Extra/x"), "x");
  const auto shared = remove_editor_module("6000.0.23f1", "tools", std::nullopt);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().text(), "target \"" + (folder_ / "Editor/Data/Tools").string() +
                                       "\" is a shared location containing other installed modules");
  EXPECT_TRUE(fs::exists(folder_ / "Editor/Data/Tools/Extra/x"));
}

}  // namespace
}  // namespace quarn_editors
