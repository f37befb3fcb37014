#include "quarn_projects/link_package_check.hpp"

#include <gtest/gtest.h>

#include "project_fixture.hpp"
#include "quarn_proc/os_error.hpp"

namespace {

using namespace quarn_projects::project_manifest;
using project_testing::log_lines;

class LinkPackageCheckTest : public project_testing::ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    project = temp / "home" / "Game";
  }
  void put_manifest(const std::string& dependencies) const {
    temp.write_file("home/Game/Packages/manifest.json", "{\"dependencies\": {" + dependencies + "}}");
  }
  std::filesystem::path project;
};

TEST_F(LinkPackageCheckTest, PinsAgainstRequests) {
  struct Case {
    std::string pin;  // as written in the manifest
    std::string requested;
    LinkPackageCheck expected;
  };
  const Case cases[] = {
      {"\"1.2.3\"", "1.2.3", AllowForward{}},
      {"\"1.2.3\"", "1.3.0", Outdated{"1.2.3"}},
      {"\"2.0.0-pre.1\"", "2.0.0", AllowForward{}},
      {"\"v1.2.3+b\"", "1.2.3", AllowForward{}},
      {"\"^1.2\"", "1.2.0", AllowForward{}},
      {"\"^1.2\"", "1.5.0", Outdated{"^1.2"}},
      {"\"~1.4.x\"", "1.4.0", AllowForward{}},
      {"\">1.2.3\"", "1.2.4", AllowForward{}},
      {"\">1.2.3\"", "1.2.5", Outdated{">1.2.3"}},
      {"\">1.2.3-rc.1\"", "1.2.3-rc.1.0", AllowForward{}},
      {"\">=1.4 <2\"", "1.4.0", AllowForward{}},
      {"\"1.0.0 - 2.0.0\"", "1.5.0", Outdated{"1.0.0 - 2.0.0"}},
      {"\"1.5 - 2\"", "1.5.0", AllowForward{}},
      {"\"<2.0.0\"", "1.0.0", Outdated{"<2.0.0"}},
      {"\"<=2.0.0\"", "0.0.0", AllowForward{}},
      {"\"1.0.0 || 2.0.0\"", "1.5.0", Outdated{"1.0.0 || 2.0.0"}},
      {"\"2.0.0 || 1.6.x\"", "1.5.0", AllowForward{}},
      {"\"*\"", "0.0.1", Outdated{"*"}},
      {"\"1.x\"", "1.0.0", AllowForward{}},
      {"\"~>1.2\"", "9.0.0", AllowForward{}},
      {"\"git+https://example.invalid/a.git\"", "9.0.0", AllowForward{}},
      {"\">1.2.3+b\"", "9.0.0", AllowForward{}},
      {"\"1.2.*.4\"", "9.0.0", AllowForward{}},
      {"\"file:../pkgs/com.vorna.tool-2.1.0.tgz\"", "2.0.0", AllowForward{}},
      {"\"file:../pkgs/com.vorna.tool-2.1.0.tgz\"", "2.2.0", Outdated{"2.1.0"}},
      {"\"\"", "0.0.1", Outdated{""}},
      {"\"\"", "0.0.0", AllowForward{}},
  };
  for (const Case& c : cases) {
    put_manifest("\"com.vorna.tool\": " + c.pin);
    EXPECT_EQ(check_link_package_version(project, "com.vorna.tool", c.requested), c.expected)
        << c.pin << " for " << c.requested;
  }
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(LinkPackageCheckTest, TheLockFileAndTheLogLines) {
  put_manifest("\"com.vorna.tool\": true");
  EXPECT_EQ(check_link_package_version(project, "com.vorna.tool", "1.0.0"), LinkPackageCheck(AllowForward{}));

  put_manifest("\"com.vorna.top\": \"1.0.0\"");
  temp.write_file("home/Game/Packages/packages-lock.json",
                  R"({"dependencies": {"com.vorna.dep": {"version": "1.0.0", "source": "registry"}}})");
  EXPECT_EQ(check_link_package_version(project, "com.vorna.dep", "2.0.0"), LinkPackageCheck(Outdated{"1.0.0"}));
  EXPECT_EQ(check_link_package_version(project, "com.vorna.dep", "1.0.0"), LinkPackageCheck(AllowForward{}));
  EXPECT_EQ(check_link_package_version(project, "com.vorna.none", "1.0.0"), LinkPackageCheck(Unresolved{}));

  std::filesystem::remove(project / "Packages" / "manifest.json");
  EXPECT_EQ(check_link_package_version(project, "com.vorna.tool", "1.0.0"), LinkPackageCheck(AllowForward{}));

  const std::string target = "quarn-projects/src/project_manifest|";
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                target + "deeplink: the com.vorna.tool manifest pin is not a string; allowing forward",
                target + "deeplink: no resolvable packages-lock.json version for the com.vorna.none transitive check",
                target + "deeplink: could not read the project manifest for the com.vorna.tool check; allowing forward: "
                         "cannot read ~/Game/Packages/manifest.json: " + quarn_proc::os_error_text(ENOENT),
            }));
}

TEST_F(LinkPackageCheckTest, NothingIsLoggedWhileLoggingIsOff) {
  foundation::log::set_sink(nullptr);
  EXPECT_EQ(check_link_package_version(project, "com.vorna.tool", "1.0.0"), LinkPackageCheck(AllowForward{}));
  EXPECT_TRUE(log_lines().empty());
}

TEST(VersionTexts, CoreAndCompletion) {
  EXPECT_EQ(core_version("  v1.2.3-rc.1+build-5 "), "1.2.3");
  EXPECT_EQ(core_version("1.2.3+b-1"), "1.2.3");
  EXPECT_EQ(core_version("vv1"), "v1");

  struct Case {
    const char* text;
    std::optional<std::string> completed;
  };
  const Case cases[] = {
      {"1", "1.0.0"},         {"1.2", "1.2.0"},   {"1.x", "1.0.0"},         {"1.2.*", "1.2.0"},
      {"X", "0.0.0"},         {" v2 ", "2.0.0"},  {"1.2.3-rc.1", "1.2.3-rc.1"}, {"v1.2.3", "1.2.3"},
      {"", std::nullopt},     {"v", std::nullopt}, {"1.*.3", std::nullopt},   {"1.2.3.4", std::nullopt},
      {"1.a", std::nullopt},  {"1..2", std::nullopt}, {"^1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(complete_partial_version(c.text), c.completed) << c.text;
}

}  // namespace
