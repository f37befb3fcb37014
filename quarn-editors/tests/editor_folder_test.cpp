#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "quarn_editors/editor_folder.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using quarn_store::Json;

Json json(std::string_view text) { return *quarn_store::parse_json(text); }

TEST(EditorLayout, ExecutableAndItsFolder) {
  EXPECT_EQ(editor_executable("/opt/e/6000.0.1f1"), fs::path("/opt/e/6000.0.1f1/Editor/Vorna"));
  EXPECT_EQ(editor_folder_of("/opt/e/6000.0.1f1/Editor/Vorna"), fs::path("/opt/e/6000.0.1f1"));
  EXPECT_EQ(editor_folder_of("/Editor/Vorna"), fs::path("/"));
  EXPECT_EQ(editor_folder_of("/Vorna"), std::nullopt);
  EXPECT_EQ(editor_folder_of("/"), std::nullopt);
}

TEST(IsCustomVersion, SuffixOfExactlyEightLettersOrDigitsAfterTheFirstMarker) {
  struct Case {
    const char* text;
    bool custom;
  };
  const Case cases[] = {
      {"6000.0.23f1-custom-ab12cd34", true},  {"6000.0.23f1-custom-Ab12Cd34", true},
      {"6000.0.23f1-custom-ab12cd3", false},  {"6000.0.23f1-custom-ab12cd345", false},
      {"6000.0.23f1-custom-ab12-d34", false}, {"x-custom-ab12cd34", false},
      {"6000.0.23f1-custom-ab-custom-12", false}, {"6000.0.23f1", false},
      {"6000.0.23f1-custom-", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_custom_version(c.text), c.custom) << c.text;
}

TEST(ReadModuleRecord, DefaultsAndFallbacks) {
  EXPECT_EQ(read_module_record(json("[]")), std::nullopt);
  EXPECT_EQ(read_module_record(json("7")), std::nullopt);

  const auto empty = read_module_record(json("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ModuleRecord{});

  const auto record = read_module_record(json(R"({
    "id":"android","name":"Android","category":"","visible":true,"selected":true,
    "destination":"","renameTo":"{VORNA_PATH}/x","sync":"ios","parent":7,"description":"d",
    "downloadUrl":"https://h/a.tar.xz","integrity":"","checksum":"sha256-abc","renameFrom":"r",
    "cmd":"","downloadSize":-5,"installedSize":1.5,"eulaUrl1":"u","eulaLabel1":"","preselected":true})"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, "android");
  EXPECT_EQ(record->category, "");  // any string, also empty
  EXPECT_TRUE(record->visible);
  EXPECT_TRUE(record->installed);  // "isInstalled" missing: "selected" counts
  EXPECT_EQ(record->destination, std::nullopt);
  EXPECT_EQ(record->renameTo, "{VORNA_PATH}/x");
  EXPECT_EQ(record->sync, "ios");
  EXPECT_EQ(record->parent, std::nullopt);
  EXPECT_EQ(record->integrity, "sha256-abc");
  EXPECT_EQ(record->cmd, std::nullopt);
  EXPECT_EQ(record->downloadSize, 0u);
  EXPECT_EQ(record->installedSize, 0u);
  EXPECT_EQ(record->eulaUrl1, "u");
  EXPECT_EQ(record->eulaLabel1, std::nullopt);
  EXPECT_TRUE(record->preselected);

  const auto flags = read_module_record(json(R"({"isInstalled":false,"selected":true,"downloadSize":1024,"integrity":"i","checksum":"c"})"));
  EXPECT_FALSE(flags->installed);
  EXPECT_EQ(flags->downloadSize, 1024u);
  EXPECT_EQ(flags->integrity, "i");
}

class ReadJsonRetrying : public foundation_testing::TempDirTest {};

TEST_F(ReadJsonRetrying, AFileThatAppearsBetweenAttemptsIsRead) {
  const fs::path path = temp / "modules.json";
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::ofstream(path) << R"([{"id":"a"}])";
  });
  const auto value = read_json_retrying(path, std::chrono::milliseconds(200));
  writer.join();
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_EQ(quarn_store::to_json_text(*value), R"([{"id":"a"}])");
}

TEST_F(ReadJsonRetrying, MissingAndMalformedFilesFailAfterThreeAttempts) {
  const fs::path missing = temp / "none.json";
  const auto start = std::chrono::steady_clock::now();
  const auto gone = read_json_retrying(missing, std::chrono::milliseconds(20));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "could not read " + missing.string());
  // Waits of 20 and 40 ms lie between the three attempts.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));

  const fs::path bad = temp.write_file("bad.json", "[1,");
  const auto malformed = read_json_retrying(bad, std::chrono::milliseconds(1));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message, bad.string() + " is not valid JSON");
  EXPECT_FALSE(malformed.error().cause.empty());
}

TEST_F(ReadJsonRetrying, AReadErrorOtherThanMissingFailsAtOnce) {
  fs::create_directory(temp / "folder.json");
  const auto start = std::chrono::steady_clock::now();
  const auto failed = read_json_retrying(temp / "folder.json", std::chrono::seconds(5));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "could not read " + (temp / "folder.json").string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quarn_editors
