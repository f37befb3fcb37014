#include "quarn_installs/file_names.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "foundation_testing/temp_dir.hpp"

namespace quarn_installs {
namespace {

TEST(FileNames, NameFromUrl) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://cdn.example/files/Setup.tar.xz?sig=abc#frag", "Setup.tar.xz"},
      {"https://cdn.example", std::nullopt},
      {"https://cdn.example/", std::nullopt},
      {"https://cdn.example/a/b/", "b"},
      {"https://cdn.example/a/..", std::nullopt},
      {"https://cdn.example/download?id=7", "download"},
      {"https://cdn.example/a/c:d.zip", std::nullopt},
      {"https://cdn.example/a/%2e%2e", "%2e%2e"},
      {"https://cdn.example/a/x\x01y.zip", std::nullopt}};
  for (const auto& [url, name] : cases) EXPECT_EQ(name_from_url(url), name) << url;
  EXPECT_EQ(default_file_name("https://cdn.example/", "2022.3.5f1 (LTS)"), "vorna-download-2022.3.5f1LTS");
}

TEST(FileNames, ArtifactNamesStayInsideTheirFolder) {
  DownloadArtifact artifact{.url = "https://cdn.example/m/ja.zip"};
  artifact.module_id = "language-ja";
  EXPECT_EQ(artifact_file_name(artifact, "v"), "ja.po");
  // Catalog and stored text that would name another folder is never used.
  artifact.module_id = "language-../../.bashrc";
  EXPECT_EQ(artifact_file_name(artifact, "v"), "ja.zip");
  artifact.module_id = "language-x";
  artifact.file_name = "../../evil.zip";
  EXPECT_EQ(artifact_file_name(artifact, "v"), "x.po");
  artifact.file_name = "..";
  EXPECT_EQ(artifact_file_name(artifact, "v"), "x.po");
  artifact.file_name = "Setup (2).zip";
  EXPECT_EQ(artifact_file_name(artifact, "v"), "Setup (2).zip");
}

TEST(FileNames, ContentDisposition) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(attachment; filename="a\"b.zip"; filename*=UTF-8''%E2%82%AC.zip)", "\xE2\x82\xAC.zip"},
      {R"(attachment; filename="a\"b.zip"; filename*=iso-8859-1''%E2.zip)", "a\"b.zip"},
      {"attachment; filename=first.zip; filename=second.zip ", "second.zip"},
      {"attachment; filename*=utf-8''%zz.zip; filename=plain.zip", "plain.zip"},
      {"attachment; FILENAME = \"x.tar.gz\" trailing; other=1", "x.tar.gz"},
      {"attachment; filename*=utf-8''%FF.zip", std::nullopt},
      {"inline", std::nullopt}};
  for (const auto& [value, name] : cases) EXPECT_EQ(parse_content_disposition(value), name) << value;
}

TEST(FileNames, ChoosingTheServersName) {
  // The URL gives no usable name: the server's names are candidates.
  const DownloadArtifact bare{.url = "https://cdn.example/?id=7"};
  const std::pair<const char*, const char*> dispositions[] = {
      {"CON.zip", "vorna-download-7"},    {"com1.tar", "vorna-download-7"}, {"LPT\xC2\xB3.zip", "vorna-download-7"},
      {"name.", "vorna-download-7"},      {"a\"b.zip", "vorna-download-7"}, {" lead.zip", "vorna-download-7"},
      {"console.zip", "console.zip"},     {"COM10.tar", "COM10.tar"},       {"../x.zip", "vorna-download-7"},
      // White space is any Unicode white space: no-break and ideographic spaces.
      {"tail.zip\xC2\xA0", "vorna-download-7"}, {"\xE3\x80\x80lead.zip", "vorna-download-7"},
      {"CON\xE3\x80\x80.zip", "vorna-download-7"}};
  for (const auto& [disposition, chosen] : dispositions) {
    ProbeInfo probe;
    probe.disposition_name = disposition;
    EXPECT_EQ(choose_file_name(bare, "7", probe), chosen) << disposition;
  }
  ProbeInfo redirected;
  redirected.final_url = "https://mirror.example/real/Vorna.tar.xz?sig=1";
  EXPECT_EQ(choose_file_name(bare, "7", redirected), "Vorna.tar.xz");

  // A numbered stored name keeps its number on the server's name.
  DownloadArtifact numbered = bare;
  numbered.file_name = "vorna-download-7 (2)";
  EXPECT_EQ(numbered_variant_index(numbered, "7"), (std::pair<bool, std::uint32_t>{true, 2}));
  EXPECT_EQ(choose_file_name(numbered, "7", redirected), "Vorna (2).tar.xz");

  // A stored name with an extension stays, whatever the server says.
  DownloadArtifact stored = bare;
  stored.file_name = "Mine.zip";
  EXPECT_FALSE(needs_better_name(stored, "7"));
  EXPECT_EQ(choose_file_name(stored, "7", redirected), "Mine.zip");
  EXPECT_EQ(numbered_variant_index(stored, "7"), (std::pair<bool, std::uint32_t>{false, 10001}));
}

TEST(FileNames, MoveToFreeNameNeverReplacesAFile) {
  foundation_testing::TempDir temp;
  const auto source = temp.write_file("src.download", "new");
  temp.write_file("Vorna.zip", "old");
  temp.write_file("Vorna (1).zip", "older");
  const auto moved = move_to_free_name(source, temp / "Vorna.zip");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, temp / "Vorna (2).zip");
  EXPECT_EQ(foundation_testing::read_file(temp / "Vorna.zip"), "old");
  EXPECT_EQ(foundation_testing::read_file(*moved), "new");
  EXPECT_FALSE(std::filesystem::exists(source));
  EXPECT_FALSE(move_to_free_name(temp / "missing", temp / "x.zip"));
}

}  // namespace
}  // namespace quarn_installs
