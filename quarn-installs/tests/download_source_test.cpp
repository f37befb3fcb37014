#include "quarn_installs/download_source.hpp"

#include <gtest/gtest.h>

#include "quarn_accounts/accounts.hpp"
#include "quarn_auth/account.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

using download_source::DownloadKind;
using download_source::resolve_source;
using installs_test::logged;

class DownloadSource : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    std::filesystem::create_directories(config());
  }
  std::filesystem::path config() const { return installs_test::config_dir(temp.path()); }

  void sign_in_as(const std::string& email) {
    auto conn = quarn_auth::open_account_directory();
    ASSERT_TRUE(conn);
    quarn_accounts::AccountRecord record;
    record.foreign_key = "user-1";
    record.email = email;
    ASSERT_TRUE(quarn_accounts::upsert_account(*conn, record));
    ASSERT_TRUE(quarn_accounts::set_active_account(*conn, "quarn", "user-1"));
  }

  void set_custom_location(const std::string& location) {
    temp.write_file("config/vornaquarn/Settings", R"({"customDownloadLocation": ")" + location + R"("})");
  }
};

TEST_F(DownloadSource, DownloadFolderFromTheSecondaryLocationDocument) {
  EXPECT_EQ(downloads_dir(), config() / "downloads");
  const std::pair<quarn_store::Json, std::filesystem::path> cases[] = {
      {quarn_store::Json{{"path", ""}}, config() / "downloads"},
      {quarn_store::Json{{"path", 5}}, config() / "downloads"},
      {quarn_store::Json::array({"/x"}), config() / "downloads"},
      {quarn_store::Json{{"path", "/mnt/big"}}, "/mnt/big"}};
  for (const auto& [document, expected] : cases) {
    ASSERT_TRUE(quarn_store::write_document(config(), "secondaryDownloadLocation", document));
    EXPECT_EQ(downloads_dir(), expected) << document.dump();
  }
  // The custom folder equal to the default one counts once among the roots.
  ASSERT_TRUE(quarn_store::write_document(config(), "secondaryDownloadLocation",
                                          quarn_store::Json{{"path", (config() / "." / "downloads").string()}}));
  EXPECT_EQ(downloads_partials::download_roots().size(), 2u);
}

TEST_F(DownloadSource, InsideRootResolvesTheFolderButNotTheName) {
  const auto root = temp / "root";
  std::filesystem::create_directories(root / "sub");
  std::filesystem::create_directories(temp / "rootling");
  std::filesystem::create_directory_symlink(root / "sub", temp / "link-into-root");
  std::filesystem::create_symlink("/etc/passwd", root / "name-link");
  EXPECT_TRUE(downloads_partials::inside_root(root, root / "a.zip"));
  EXPECT_TRUE(downloads_partials::inside_root(root, root / "sub" / "a.zip"));
  EXPECT_TRUE(downloads_partials::inside_root(root, temp / "link-into-root" / "a.zip"));
  EXPECT_TRUE(downloads_partials::inside_root(root, root / "name-link"));
  EXPECT_FALSE(downloads_partials::inside_root(root, temp / "rootling" / "a.zip"));
  EXPECT_FALSE(downloads_partials::inside_root(root, root / "missing" / "a.zip"));
  EXPECT_FALSE(downloads_partials::inside_root(root, root / ".." / "a.zip"));
  EXPECT_FALSE(downloads_partials::inside_root(temp / "nowhere", root / "a.zip"));
  EXPECT_FALSE(downloads_partials::inside_root(root, "/"));
}

TEST_F(DownloadSource, InternalEmails) {
  const std::pair<const char*, bool> cases[] = {
      {"dev@vorna3d.com", true},
      {"dev@mail.vorna3d.com", true},
      {"dev@a.b.c.vorna3d.co.uk", true},
      {"Dev@Mail.VORNA3D.com", true},
      {"\xc3\x89LODIE@VORNA3D.COM", true},
      // The Kelvin sign lower-cases to "k" only under full Unicode rules.
      {"dev@vorna3d.co.u\xe2\x84\xaa", true},
      {"dev@notvorna3d.com", false},
      {"dev@vorna3d.com.evil", false},
      {"@vorna3d.com", false},
      {"dev@", false},
      {"dev", false},
      {"a@b@vorna3d.com", false},
      {"dev@vorna3d.com@", false},
      {"dev@example.com", false},
      {"", false}};
  for (const auto& [email, internal] : cases) EXPECT_EQ(is_internal_email(email), internal) << email;
}

TEST_F(DownloadSource, TheSettingsFileDecidesBeforeTheServicesConfiguration) {
  struct Case {
    const char* what;
    std::optional<std::string> settings;  // the Settings file's text, none for no file
    std::optional<std::string> services;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt},
      {"services only", std::nullopt, "https://services.example", "https://services.example"},
      {"empty services value", std::nullopt, "", std::nullopt},
      {"settings value wins", R"({"customDownloadLocation": "https://mine.example"})", "https://services.example",
       "https://mine.example"},
      {"empty settings value means none", R"({"customDownloadLocation": ""})", "https://services.example",
       std::nullopt},
      {"settings without the member", R"({"other": 1})", "https://services.example", "https://services.example"},
      {"settings value not a string", R"({"customDownloadLocation": 5})", "https://services.example",
       "https://services.example"},
      {"settings not an object", R"(["https://mine.example"])", "https://services.example",
       "https://services.example"},
      {"settings not JSON", "customDownloadLocation=https://mine.example", "https://services.example",
       "https://services.example"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(config() / "Settings");
    if (c.settings) temp.write_file("config/vornaquarn/Settings", *c.settings);
    installs_test::services_custom_location() = c.services;
    EXPECT_EQ(custom_download_location(), c.expected) << c.what;
  }
}

TEST(DownloadSourceDeathTest, AnUnfilledServicesSlotStopsEvenWhenTheSettingsFileDecides) {
  foundation_testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  home.write_file("config/vornaquarn/Settings", R"({"customDownloadLocation": "https://mine.example"})");
  EXPECT_DEATH((void)custom_download_location(), "install_seam::set_services_config must be installed at startup");
}

TEST_F(DownloadSource, NoConfigurationDirectoryGivesNoLocation) {
  installs_test::services_custom_location() = "https://services.example";
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(custom_download_location(), std::nullopt);
}

TEST_F(DownloadSource, OnlyInternalUsersGetTheCustomLocation) {
  set_custom_location("https://mirror.example");
  installs_test::services_custom_location() = "https://services.example";
  EXPECT_FALSE(is_internal_user()) << "no active account";
  EXPECT_EQ(internal_custom_download_location(), std::nullopt);
  sign_in_as("someone@example.com");
  EXPECT_FALSE(is_internal_user());
  EXPECT_EQ(internal_custom_download_location(), std::nullopt);
  sign_in_as("dev@build.vorna3d.com");
  EXPECT_TRUE(is_internal_user());
  EXPECT_EQ(internal_custom_download_location(), "https://mirror.example");
}

TEST_F(DownloadSource, FileUrlsAreNeverRewritten) {
  sign_in_as("dev@vorna3d.com");
  set_custom_location("https://mirror.example/");
  EXPECT_EQ(resolve_source("file:///m/a.zip", DownloadKind::Editor),
            (std::pair<std::string, std::string>{"file:///m/a.zip", "file:///m/a.zip"}));
  EXPECT_TRUE(installs_test::log_lines().empty());
}

TEST_F(DownloadSource, CatalogUrlsMoveToHttpsUnlessLoopback) {
  EXPECT_EQ(resolve_source("http://cdn.example/a.zip", DownloadKind::Module).first, "https://cdn.example/a.zip");
  EXPECT_TRUE(logged("installs info: [download-source] catalog-http-upgraded host=cdn.example"));
  EXPECT_EQ(resolve_source("http://127.0.0.1:9/a.zip", DownloadKind::Module).first, "http://127.0.0.1:9/a.zip");
  EXPECT_EQ(installs_test::log_lines().size(), 1u);
}

TEST_F(DownloadSource, CustomLocationNeedsAMakerAccount) {
  set_custom_location("https://mirror.example");
  EXPECT_EQ(resolve_source("https://cdn.example/a/b.zip?sig=1", DownloadKind::Editor).first,
            "https://cdn.example/a/b.zip?sig=1");
  EXPECT_TRUE(logged("custom download location ignored - internal download features unavailable on editor"));

  sign_in_as("someone@example.com");
  EXPECT_EQ(resolve_source("https://cdn.example/a/b.zip", DownloadKind::Editor).first, "https://cdn.example/a/b.zip");
}

TEST_F(DownloadSource, MakerAccountsFetchFromTheCustomLocation) {
  sign_in_as("dev@vorna3d.com");
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"HTTPS://mirror.example/base/", "https://cdn.example/a/b.zip?sig=1#f", "HTTPS://mirror.example/base/a/b.zip"},
      {"http://mirror.example", "https://cdn.example//a.zip", "http://mirror.example/a.zip"},
      {"https://mirror.example", "https://cdn.example", "https://mirror.example/"},
      {"ftp://mirror.example", "https://cdn.example/a.zip", "https://cdn.example/a.zip"}};
  for (const auto& [custom, url, chosen] : cases) {
    set_custom_location(custom);
    const auto [first, second] = resolve_source(url, DownloadKind::Module);
    EXPECT_EQ(first, chosen) << custom;
    EXPECT_EQ(second, url) << custom;
  }
  EXPECT_TRUE(logged("download source: unsupported custom download location for https://cdn.example/a.zip; "
                     "falling back to the original source"));
  EXPECT_TRUE(logged("custom download location configured for module; priority: [https://cdn.example/a.zip, "
                     "https://cdn.example/a.zip]"));
  // Signed catalog URLs are logged without their query.
  EXPECT_TRUE(logged("priority: [HTTPS://mirror.example/base/a/b.zip, https://cdn.example/a/b.zip]"));
  for (const auto& line : installs_test::log_lines()) EXPECT_EQ(line.find("sig=1"), std::string::npos) << line;

  // An empty Settings value means none
  // even when the services configuration names one.
  installs_test::services_custom_location() = "https://services.example";
  set_custom_location("");
  EXPECT_EQ(resolve_source("https://cdn.example/a.zip", DownloadKind::Module).first, "https://cdn.example/a.zip");
  std::filesystem::remove(config() / "Settings");
  EXPECT_EQ(resolve_source("https://cdn.example/a.zip", DownloadKind::Module).first, "https://services.example/a.zip");
}

TEST_F(DownloadSource, TheFeatureFlagSwitchesTheCustomLocationOff) {
  ::setenv("QUARN_FEATURE_FLAGS_JSON", R"({"internal-download-features": false})", 1);
  sign_in_as("dev@vorna3d.com");
  set_custom_location("https://mirror.example");
  EXPECT_EQ(resolve_source("https://cdn.example/a.zip", DownloadKind::Module).first, "https://cdn.example/a.zip");
  EXPECT_FALSE(internal_download_features());
}

TEST_F(DownloadSource, ModuleArtifact) {
  quarn_releases_core::model::Module module;
  module.id = "android";
  module.url = "https://cdn.example/android.zip";
  module.integrity = "\xC2\xA0\xE3\x80\x80";  // no-break and ideographic spaces are blank too
  EXPECT_FALSE(module_download_artifact(module).integrity);
  module.integrity = "   ";
  module.downloadSize = quarn_releases_core::model::DigitalValue{1.5, "KILOBYTE"};
  auto artifact = module_download_artifact(module);
  EXPECT_EQ(artifact.url, module.url);
  EXPECT_FALSE(artifact.fallback_url);
  EXPECT_FALSE(artifact.integrity);
  EXPECT_EQ(artifact.size_bytes, 1536u);
  EXPECT_EQ(artifact.module_id, "android");
  module.integrity = " sha1-abc";
  module.downloadSize = quarn_releases_core::model::DigitalValue{-3, "MEGABYTE"};
  artifact = module_download_artifact(module);
  EXPECT_EQ(artifact.integrity, " sha1-abc");
  EXPECT_EQ(artifact.size_bytes, 0u);
}

}  // namespace
}  // namespace quarn_installs
