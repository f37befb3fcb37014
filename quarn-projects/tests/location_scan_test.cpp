#include "quarn_projects/location_scan.hpp"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_projects/excluded_projects.hpp"
#include "quarn_store/json_library.hpp"

using namespace quarn_projects;
using project_testing::ProjectTest;

class LocationScanTest : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    make_registry();
  }
  std::string paths() const { return sql("SELECT path FROM projects ORDER BY path;"); }
};

TEST_F(LocationScanTest, RegistersOnlyNewReadableUnexcludedFolders) {
  const auto loc = temp / "loc";
  const auto fresh = make_project("loc/Fresh").string();
  const auto excluded = make_project("loc/Excluded").string();
  make_project("loc/NoVersion", "m_EditorVersion: not-a-version\n");
  make_project("loc/EmptyVersion", "something: else\n");
  make_project("loc/.Hidden");
  make_project("loc/Linked");
  make_project("loc/Slashed");
  std::filesystem::create_directories(loc / "PlainFolder");
  std::filesystem::create_directory_symlink(loc, temp / "alias");
  put_row((temp / "alias" / "Linked").string(), "{}");
  put_row((loc / "Slashed").string() + "/", "{}");
  ASSERT_TRUE(excluded_projects::record_exclusion(config(), excluded));

  auto added = register_projects_in_location(loc.string());
  ASSERT_TRUE(added) << added.error().full_text();
  EXPECT_EQ(*added, 1u);
  EXPECT_EQ(paths(), (temp / "alias" / "Linked").string() + "\n" + fresh + "\n" + (loc / "Slashed").string() + "/\n");
  const auto record = *quarn_store::parse_json(row_data(fresh));
  EXPECT_EQ(record["title"], "Fresh");
  EXPECT_EQ(record["version"], "2022.3.5f1");
  EXPECT_EQ(record["changeset"], "abc123");
  EXPECT_EQ(record["architecture"], "unknown");
  EXPECT_NE(foundation_testing::read_file(config() / "excludedProjectFolders.json").find(excluded), std::string::npos);

  auto again = register_projects_in_location(loc.string() + "/");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(sql("SELECT count(*) FROM projects;"), "3\n");
}

TEST_F(LocationScanTest, ALocationWithoutProjectFoldersRegistersNothing) {
  make_project("Solo");
  auto added = register_projects_in_location((temp / "Solo").string());
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 0u);
  EXPECT_EQ(sql("SELECT count(*) FROM projects;"), "0\n");
}

TEST_F(LocationScanTest, AMissingLocationCannotBeRead) {
  auto added = register_projects_in_location((temp / "nowhere").string());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), kLocationUnreadable);
  EXPECT_EQ(added.error().full_text(), std::string(kLocationUnreadable) + ": No such file or directory (os error 2)");
  EXPECT_EQ(sql("SELECT count(*) FROM projects;"), "0\n");
}

TEST(LocationScanChild, ScanOnce) {
  const char* location = std::getenv("QUARN_SCAN_LOCATION");
  if (location == nullptr) GTEST_SKIP() << "started by TwoScansRegisterEachFolderOnce";
  auto added = register_projects_in_location(location);
  if (added) std::printf("added=%llu\n", static_cast<unsigned long long>(*added));
  else std::printf("error %s\n", added.error().full_text().c_str());
}

TEST_F(LocationScanTest, TwoScansRegisterEachFolderOnce) {
  for (int i = 0; i < 40; ++i) make_project("many/P" + std::to_string(i));
  foundation_testing::ChildOptions options{
      .argv = {foundation_testing::self_executable(), "--gtest_filter=LocationScanChild.ScanOnce"},
      .environment = std::vector<std::string>{"QUARN_SCAN_LOCATION=" + (temp / "many").string(),
                                              "XDG_CONFIG_HOME=" + (temp / "xdg").string(),
                                              "HOME=" + temp.path().string()},
      .deadline = std::chrono::seconds(60)};
  foundation_testing::BackgroundChild a(options), b(options);
  const auto ra = a.wait(std::chrono::seconds(60));
  const auto rb = b.wait(std::chrono::seconds(60));
  ASSERT_TRUE(ra.exited_with(0)) << ra.out << ra.err;
  ASSERT_TRUE(rb.exited_with(0)) << rb.out << rb.err;
  auto count_of = [](const std::string& out) {
    const auto at = out.find("added=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
  };
  EXPECT_EQ(count_of(ra.out) + count_of(rb.out), 40) << ra.out << rb.out;
  EXPECT_EQ(sql("SELECT count(*), count(DISTINCT path) FROM projects;"), "40|40\n");
}
