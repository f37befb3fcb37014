#include "quarn_store/locations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "quarn_store/document.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

TEST(DownloadFolder, WhereTheDownloadsGo) {
  struct Case {
    const char* chosen;
    std::optional<std::string> previous;
    const char* expected;
  };
  const Case cases[] = {
      {"/c/downloads", std::nullopt, "/c/downloads"},
      {"/c/downloads//", std::nullopt, "/c/downloads//"},
      {"/d/F", std::nullopt, "/d/F/Vorna Quarn"},
      {"/d/F/Vorna Quarn", "/d/F/Vorna Quarn", "/d/F/Vorna Quarn"},
      {"/d/F/Vorna Quarn/", "/d/F/Vorna Quarn", "/d/F/Vorna Quarn/"},
      {"/d/F/Vorna Quarn", std::nullopt, "/d/F/Vorna Quarn/Vorna Quarn"},
      {"/d/F/Vorna Quarn", "/d/G/Vorna Quarn", "/d/F/Vorna Quarn/Vorna Quarn"},
      {"/d/F", "/d/F", "/d/F/Vorna Quarn"},  // stored before, but not named "Vorna Quarn"
  };
  for (const Case& c : cases) {
    const std::optional<fs::path> previous = c.previous ? std::optional<fs::path>(*c.previous) : std::nullopt;
    EXPECT_EQ(download_folder_for(c.chosen, "/c/downloads", previous).string(), c.expected) << c.chosen;
  }
}

using Locations = quarn_testing::ConfigHomeTest;

TEST_F(Locations, DownloadLocationOnRealFolders) {
  const fs::path downloads = config() / "downloads";
  fs::create_directories(downloads);
  EXPECT_EQ(set_download_location(downloads.string() + "/").value_or("error"), downloads.string() + "/");

  const fs::path chosen = temp / "F";
  fs::create_directory(chosen);
  const std::string inside = (chosen / "Vorna Quarn").string();
  EXPECT_EQ(set_download_location(chosen).value_or("error"), inside);
  EXPECT_TRUE(fs::is_directory(inside));
  EXPECT_EQ(read_file(document("secondaryDownloadLocation")), R"({"path":")" + inside + R"("})");
  // Choosing the stored folder again keeps it.
  EXPECT_EQ(set_download_location(inside).value_or("error"), inside);
  fs::remove(document("secondaryDownloadLocation"));
  EXPECT_EQ(set_download_location(inside).value_or("error"), inside + "/Vorna Quarn");

  // A "Vorna Quarn" that is a link to elsewhere is refused.
  const fs::path other = temp / "G";
  fs::create_directories(other);
  fs::create_directory(temp / "elsewhere");
  fs::create_directory_symlink(temp / "elsewhere", other / "Vorna Quarn");
  const auto linked = set_download_location(other);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), (other / "Vorna Quarn").string() + " is a link, not a folder");

  const auto missing = set_download_location(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), (temp / "missing").string() + " is not a directory");
}

TEST_F(Locations, PlainSettersOnExactFileBytes) {
  const std::string folder = temp.path().string();
  put("secondaryInstallPath", R"({"a":1})");
  EXPECT_EQ(set_secondary_install_path(folder).value_or("error"), folder);
  EXPECT_EQ(read_file(document("secondaryInstallPath")), "\"" + folder + "\"");

  put("projectDir", R"({"directoryPath":1,"x":2})");
  EXPECT_EQ(set_project_dir(folder).value_or("error"), folder);
  EXPECT_EQ(read_file(document("projectDir")), R"({"directoryPath":")" + folder + R"(","x":2})");

  fs::remove(document("templatesSettings"));
  ASSERT_TRUE(set_templates_default_path(folder));
  EXPECT_EQ(read_file(document("templatesSettings")), R"({"defaultPath":")" + folder + R"(","sources":{}})");
  put("templatesSettings", R"({"sources":7,"defaultPath":"/old"})");
  ASSERT_TRUE(set_templates_default_path(folder));
  EXPECT_EQ(read_file(document("templatesSettings")), R"({"sources":7,"defaultPath":")" + folder + R"("})");

  // A folder that fails the test changes nothing.
  const auto refused = set_project_dir((temp / "missing").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), (temp / "missing").string() + " is not a directory");
  EXPECT_EQ(read_file(document("projectDir")), R"({"directoryPath":")" + folder + R"(","x":2})");

  quiesce_writes();
  EXPECT_EQ(set_secondary_install_path(folder).error().kind, StoreErrorKind::Quiesced);
}

}  // namespace
}  // namespace quarn_store
