#include "quarn_installs/modules_release.hpp"

#include <gtest/gtest.h>

#include "quarn_releases_core/model.hpp"

namespace quarn_installs {
namespace {

using quarn_releases_core::model::DigitalValue;
using quarn_releases_core::model::Module;

constexpr const char* kMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// A module the program can download and place by itself.
Module downloadable(std::string id, std::string url = "https://cdn.example/m/Module.zip") {
  Module module;
  module.id = std::move(id);
  module.url = std::move(url);
  module.integrity = kMd5;
  module.downloadSize = DigitalValue{2, "MEGABYTE"};
  module.destination = "{VORNA_PATH}/Data/PlaybackEngines/Module";
  return module;
}

template <class Change>
Module changed(Change change) {
  Module module = downloadable("m");
  change(module);
  return module;
}

TEST(ModulesRelease, EachCandidateRuleDecides) {
  struct Case {
    const char* what;
    Module module;
    bool downloadable;
  };
  const Case cases[] = {
      {"every rule met", downloadable("m"), true},
      {"url padded with spaces", changed([](Module& m) { m.url = "  https://cdn.example/Module.zip \t"; }), true},
      {"query after a pkg name", changed([](Module& m) { m.url = "https://cdn.example/Module.pkg?token=1"; }), true},
      {"upper-case extension", changed([](Module& m) { m.url = "https://cdn.example/Module.TAR.XZ"; }), true},
      {"tar.gz is a gz", changed([](Module& m) { m.url = "https://cdn.example/Editor.tar.gz"; }), false},
      {"a name without a dot", changed([](Module& m) { m.url = "https://cdn.example/Module"; }), false},
      {"a dmg", changed([](Module& m) { m.url = "https://cdn.example/Module.dmg"; }), false},
      {"no integrity", changed([](Module& m) { m.integrity.reset(); }), false},
      {"blank integrity", changed([](Module& m) { m.integrity = "  "; }), false},
      {"sha256 of the right length",
       changed([](Module& m) { m.integrity = "sha256-" + std::string(64, 'a'); }), true},
      {"base64 digest", changed([](Module& m) { m.integrity = "sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk="; }), true},
      {"bare md5 of the wrong length", changed([](Module& m) { m.integrity = std::string(31, 'a'); }), false},
      {"an unknown algorithm", changed([](Module& m) { m.integrity = std::string("crc32-") + kMd5; }), false},
      {"no size", changed([](Module& m) { m.downloadSize.reset(); }), false},
      {"0.5 bytes truncates to 0", changed([](Module& m) { m.downloadSize = DigitalValue{0.5, "BYTE"}; }), false},
      {"0.5 KILOBYTE is 512 bytes", changed([](Module& m) { m.downloadSize = DigitalValue{0.5, "KILOBYTE"}; }), true},
      {"a negative size", changed([](Module& m) { m.downloadSize = DigitalValue{-3, "GIGABYTE"}; }), false},
      {"no destination", changed([](Module& m) { m.destination.reset(); }), false},
      {"blank destination", changed([](Module& m) { m.destination = " "; }), false},
      {"a destination outside the editor", changed([](Module& m) { m.destination = "{VORNA_PATH}/../x"; }), false},
      {"an absolute destination for a zip", changed([](Module& m) { m.destination = "/opt/x"; }), false},
      {"a rename inside the editor", changed([](Module& m) {
         m.extractedPathRename = {"{VORNA_PATH}/Data/a", "{VORNA_PATH}/Data/b"};
       }), true},
      {"a rename out of it", changed([](Module& m) { m.extractedPathRename = {"{VORNA_PATH}/a", "/tmp/b"}; }), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modules_downloadable({c.module}, {"m"}, {}), c.downloadable) << c.what;
  }
}

TEST(ModulesRelease, ALanguageModuleIsJudgedAsItsPoFile) {
  Module japanese = downloadable("language-ja", "https://cdn.example/lang/Japanese.zip");
  japanese.destination = "{VORNA_PATH}/Data/Localization";
  EXPECT_TRUE(modules_downloadable({japanese}, {"language-ja"}, {}));
  // The stored name is ja.po: the url's own name does not decide the extension.
  japanese.url = "https://cdn.example/lang/Japanese.exe";
  EXPECT_TRUE(modules_downloadable({japanese}, {"language-ja"}, {}));
  Module bare = downloadable("language-", "https://cdn.example/lang/Any.exe");
  EXPECT_FALSE(modules_downloadable({bare}, {"language-"}, {}));
}

TEST(ModulesRelease, TheSelectionAndWhatItBringsAlong) {
  Module group;
  group.id = "group";
  Module hidden_child = changed([](Module& m) { m.url = "https://cdn.example/child.exe"; });
  hidden_child.id = "child";
  hidden_child.hidden = true;
  group.subModules = {hidden_child};

  EXPECT_FALSE(modules_downloadable({downloadable("m")}, {}, {})) << "an empty selection";
  EXPECT_FALSE(modules_downloadable({downloadable("m")}, {"m", "missing"}, {})) << "an unknown id";
  Module empty_group;
  empty_group.id = "empty";
  Module empty_child;
  empty_child.id = "empty-child";
  empty_child.hidden = true;
  empty_group.subModules = {empty_child};
  EXPECT_FALSE(modules_downloadable({empty_group}, {"empty"}, {})) << "no candidate has a download";
  // A group passes as a group, but its hidden child comes along and fails.
  EXPECT_FALSE(modules_downloadable({group}, {"group"}, {}));
  // ... unless the editor has it already and the user did not choose it.
  group.subModules.push_back(downloadable("other"));
  group.subModules.back().hidden = true;
  EXPECT_TRUE(modules_downloadable({group}, {"group"}, {"child"}));
  EXPECT_FALSE(modules_downloadable({group}, {"group", "child"}, {"child"})) << "chosen again, so judged";
}

TEST(ModulesRelease, TheMadeReleaseCarriesTheWholeTree) {
  Module group;
  group.id = "group";
  group.subModules = {downloadable("inner")};
  const std::vector<Module> tree = {downloadable("a"), downloadable("b"), group};
  const auto release = modules_release("2022.3.1f1", "x86_64", tree, {"a"}, {});
  ASSERT_TRUE(release);
  quarn_releases_core::model::Release expected;
  expected.version = "2022.3.1f1";
  quarn_releases_core::model::Download download;
  download.platform = "LINUX";
  download.architecture = "x86_64";
  download.modules = tree;
  expected.downloads = {download};
  EXPECT_EQ(*release, expected);
  EXPECT_EQ(release->downloads.front().url, "");
  EXPECT_FALSE(modules_release("2022.3.1f1", "x86_64", tree, {}, {}));
  EXPECT_FALSE(modules_release("2022.3.1f1", "x86_64", tree, {"zzz"}, {}));
}

}  // namespace
}  // namespace quarn_installs
