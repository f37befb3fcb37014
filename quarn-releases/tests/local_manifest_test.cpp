#include "quarn_releases/local_manifest.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation_testing/temp_dir.hpp"
#include "log_lines.hpp"
#include "quarn_releases/manifest_url.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases::local_manifest {
namespace {

namespace fs = std::filesystem;
using quarn_releases_test::log_lines;

std::string file_url(const fs::path& path) { return "file://" + path.string(); }

class LocalManifest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("HOME", "/nonexistent-home", 1);
    quarn_releases_test::capture_log();
    fs::create_directories(dir());
    temp.write_file("builds/release.json", R"({"version":"6000.1.0f1","manifests":[]})");
  }
  fs::path dir() const { return temp / "builds"; }
  // Locations pass through the log's redaction, which also hides long runs.
  static std::string location(const fs::path& path) { return manifest_url::redacted_location(file_url(path)); }
  std::string refusal(std::string_view reason, const fs::path& path) const {
    return "cdn: refusing local custom build: " + std::string(reason) + ", location: " + location(path);
  }
  UrlParts directory_url() const { return *parse_url(file_url(dir())); }
};

TEST_F(LocalManifest, AManifestInItsDirectoryIsRead) {
  const auto document = read_local_manifest(file_url(dir() / "release.json"));
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["version"], "6000.1.0f1");
  // Through a linked folder in the middle, and through a hard link.
  fs::create_directory_symlink(dir(), temp / "via");
  EXPECT_TRUE(read_local_manifest(file_url(temp / "via" / "release.json")));
  fs::create_hard_link(dir() / "release.json", dir() / "hard.json");
  EXPECT_TRUE(read_local_manifest(file_url(dir() / "hard.json")));
  EXPECT_TRUE(read_local_manifest("file://localhost" + (dir() / "release.json").string()));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(LocalManifest, LinksFoldersAndFifosAreNotRegularFilesInTheirDirectory) {
  temp.write_file("elsewhere/release.json", "{}");
  fs::create_symlink(dir() / "release.json", dir() / "linked.json");
  fs::create_symlink(temp / "elsewhere" / "release.json", dir() / "outside.json");
  fs::create_directory(dir() / "folder.json");
  ASSERT_EQ(::mkfifo((dir() / "fifo.json").c_str(), 0600), 0);
  for (const char* name : {"linked.json", "outside.json", "folder.json", "fifo.json", "missing.json"}) {
    quarn_releases_test::clear_log();
    EXPECT_FALSE(read_local_manifest(file_url(dir() / name))) << name;
    EXPECT_EQ(log_lines(), std::vector<std::string>{refusal("manifest is not a regular file in its directory", dir() / name)})
        << name;
  }
}

TEST_F(LocalManifest, AManifestReplacedBetweenTheCheckAndTheOpenIsRefused) {
  temp.write_file("elsewhere/release.json", R"({"version":"other"})");
  const fs::path manifest = dir() / "release.json";
  ReadHooks hooks;
  hooks.before_open = [&] {
    fs::remove(manifest);
    fs::create_symlink(temp / "elsewhere" / "release.json", manifest);
  };
  EXPECT_FALSE(read_local_manifest(file_url(manifest), hooks));
  EXPECT_EQ(log_lines(), std::vector<std::string>{refusal("manifest is not a regular file in its directory", manifest)});

  // A FIFO put in its place is never waited on.
  quarn_releases_test::clear_log();
  fs::remove(manifest);
  temp.write_file("builds/release.json", "{}");
  hooks.before_open = [&] {
    fs::remove(manifest);
    ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
  };
  EXPECT_FALSE(read_local_manifest(file_url(manifest), hooks));
  EXPECT_EQ(log_lines(), std::vector<std::string>{refusal("manifest is not a regular file in its directory", manifest)});
}

TEST_F(LocalManifest, SizeLimitAndJsonShape) {
  const fs::path big = dir() / "big.json";
  {
    // An object padded with blanks to exactly the limit is read; one byte more is not.
    std::ofstream out(big, std::ios::binary);
    out << "{}";
    out << std::string(kManifestSizeLimit - 2, ' ');
  }
  EXPECT_TRUE(read_local_manifest(file_url(big)));
  {
    std::ofstream out(big, std::ios::binary | std::ios::app);
    out << ' ';
  }
  EXPECT_FALSE(read_local_manifest(file_url(big)));
  EXPECT_EQ(log_lines(), std::vector<std::string>{refusal("manifest is too large", big)});

  const struct {
    const char* content;
    bool read;
  } cases[] = {
      {"", false}, {"[]", false}, {"{} x", false}, {"{\"a\":1}{}", false}, {"{\"a\":", false},
      {"{}\n \t\r\n", true}, {"\xEF\xBB\xBF{}", false},
  };
  for (const auto& c : cases) {
    quarn_releases_test::clear_log();
    temp.write_file("builds/shape.json", c.content);
    EXPECT_EQ(read_local_manifest(file_url(dir() / "shape.json")).has_value(), c.read) << c.content;
    if (!c.read) {
      EXPECT_EQ(log_lines(), std::vector<std::string>{refusal("manifest is not a JSON object", dir() / "shape.json")});
    }
  }
  std::string deep = std::string(128, '[') + std::string(128, ']');
  temp.write_file("builds/deep.json", "{\"a\":" + deep + "}");
  EXPECT_FALSE(read_local_manifest(file_url(dir() / "deep.json")));
}

TEST_F(LocalManifest, ManifestUrlsWithoutAFilePathAreDroppedSilently) {
  EXPECT_FALSE(read_local_manifest("file://server/x/release.json"));
  EXPECT_FALSE(read_local_manifest("file://10.0.0.1/x/release.json"));
  EXPECT_FALSE(read_local_manifest("not a url"));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(LocalManifest, DownloadUrlsOfALocalManifest) {
  temp.write_file("builds/Editor.tar.xz", "e");
  temp.write_file("builds/sub/m a.zip", "m");
  temp.write_file("outside.zip", "o");
  fs::create_symlink(dir() / "Editor.tar.xz", dir() / "link.tar.xz");
  fs::create_symlink(temp / "outside.zip", dir() / "escape.zip");

  // Accepted URLs come back as the parser writes them.
  EXPECT_EQ(check_local_build_url(DownloadKind::EditorDownload, "FILE://LOCALHOST" + (dir() / "Editor.tar.xz").string(),
                                  directory_url()),
            file_url(dir() / "Editor.tar.xz"));
  EXPECT_EQ(check_local_build_url(DownloadKind::Module, file_url(dir() / "sub" / "m a.zip"), directory_url()),
            file_url(dir() / "sub" / "m%20a.zip"));
  EXPECT_EQ(check_local_build_url(DownloadKind::Module, "https://download.vorna3d.com:443/m.zip", directory_url()),
            "https://download.vorna3d.com/m.zip");
  EXPECT_TRUE(log_lines().empty());

  const std::string label_module = "module is not a regular file inside the manifest directory";
  const struct {
    DownloadKind kind;
    std::string url;
    std::string line;
  } refused[] = {
      {DownloadKind::Module, file_url(temp / "outside.zip"),
       "cdn: refusing local custom module URL (local-outside-manifest-dir), location: " + location(temp / "outside.zip")},
      {DownloadKind::EditorDownload, file_url(dir() / "link.tar.xz"),
       refusal("editor download is not a regular file inside the manifest directory", dir() / "link.tar.xz")},
      {DownloadKind::Module, file_url(dir() / "escape.zip"), refusal(label_module, dir() / "escape.zip")},
      {DownloadKind::Module, file_url(dir() / "missing.zip"), refusal(label_module, dir() / "missing.zip")},
      {DownloadKind::Module, file_url(dir()) + "/sub", refusal(label_module, dir() / "sub")},
      {DownloadKind::Module, "https://mirror.example/m.zip",
       "cdn: refusing local custom module URL (host-not-allowed), host: mirror.example"},
      {DownloadKind::EditorDownload, "http://download.vorna3d.com/e.tar.xz",
       "cdn: refusing local custom editor download URL (insecure-scheme), host: download.vorna3d.com"},
  };
  for (const auto& c : refused) {
    quarn_releases_test::clear_log();
    EXPECT_FALSE(check_local_build_url(c.kind, c.url, directory_url())) << c.url;
    EXPECT_EQ(log_lines(), std::vector<std::string>{c.line}) << c.url;
  }
  // The manifest directory itself is no file inside it.
  quarn_releases_test::clear_log();
  const UrlParts parent = *parse_url(file_url(temp.path()));
  EXPECT_FALSE(check_local_build_url(DownloadKind::Module, file_url(dir()), parent));
  EXPECT_EQ(log_lines(), std::vector<std::string>{refusal(label_module, dir())});
}

TEST_F(LocalManifest, CanonicalDirectoryForTheDownloadEngine) {
  fs::create_directory_symlink(dir(), temp / "via");
  const fs::path real = fs::canonical(dir());
  EXPECT_EQ(local_manifest_dir(file_url(temp / "via" / "release.json"), true), real);
  EXPECT_EQ(local_manifest_dir(file_url(dir() / "RELEASE.JSON"), true), real);
  EXPECT_FALSE(local_manifest_dir(file_url(dir() / "release.json"), false));
  EXPECT_FALSE(local_manifest_dir(file_url(dir() / "release.txt"), true));
  EXPECT_FALSE(local_manifest_dir(file_url(temp / "missing" / "release.json"), true));
  EXPECT_FALSE(local_manifest_dir("https://download.vorna3d.com/x/release.json", true));
  EXPECT_TRUE(log_lines().empty());
}

}  // namespace
}  // namespace quarn_releases::local_manifest
