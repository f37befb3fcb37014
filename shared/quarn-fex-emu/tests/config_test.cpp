#include "quarn_fex_emu/config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarn_fex_emu {
namespace {

// A machine made of tables.
struct FakeHost final : FexHost {
  bool linux_host = true;
  bool arm64 = true;
  std::map<std::string, std::string> env;
  std::set<std::string> dirs, files, executables;
  std::map<std::string, std::string> texts;
  mutable std::vector<std::string> env_reads;

  bool host_is_linux() const override { return linux_host; }
  bool host_is_arm64() const override { return arm64; }
  std::optional<std::string> env_var(std::string_view name) const override {
    env_reads.emplace_back(name);
    const auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  }
  bool is_file(const std::string& path) const override {
    return files.contains(path) || executables.contains(path) || texts.contains(path);
  }
  bool is_executable(const std::string& path) const override { return executables.contains(path); }
  bool is_dir(const std::string& path) const override { return dirs.contains(path); }
  std::optional<std::string> read_text(const std::string& path) const override {
    const auto found = texts.find(path);
    if (found == texts.end()) return std::nullopt;
    return found->second;
  }
};

// The reader's answer as one text: the RootFS, "<none>" or "<lone surrogate>".
std::string read_rootfs(std::string_view text) {
  const auto answer = rootfs_from_config(text);
  if (!answer) return "<lone surrogate>";
  return answer->value_or("<none>");
}

std::string rootfs_config(std::string_view value) {
  return R"({"Config": {"RootFS": ")" + std::string(value) + R"("}})";
}

TEST(FexSetup, OtherPlatformsReadNothing) {
  for (const auto& [is_linux, is_arm] : {std::pair{false, true}, std::pair{true, false}}) {
    FakeHost host;
    host.linux_host = is_linux;
    host.arm64 = is_arm;
    host.env = {{"VORNA_EXPERIMENTAL_FEX_EMU", "1"}};
    const auto setup = detect_setup(host);
    ASSERT_TRUE(setup);
    EXPECT_EQ(*setup, FexSetup{});
    EXPECT_TRUE(host.env_reads.empty());
  }
}

TEST(FexSetup, ExperimentalSwitch) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"TRUE", true}, {"Yes", true}, {"true", true},
               {"2", false}, {"on", false}, {" true", false}, {"", false}};
  for (const auto& c : cases) {
    FakeHost host;
    host.env = {{"VORNA_EXPERIMENTAL_FEX_EMU", c.value}};
    EXPECT_EQ(detect_setup(host)->experimental, c.on) << c.value;
  }
}

TEST(FexSetup, RootFsLocations) {
  const struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::set<std::string> dirs, files;
    std::map<std::string, std::string> texts;
    std::optional<std::string> rootfs;
  } cases[] = {
      {"config location with a trailing slash",
       {{"HOME", "/h"}, {"FEX_APP_CONFIG_LOCATION", "/cfg/"}},
       {"/img"},
       {},
       {{"/cfg/Config.json", rootfs_config("/img.sqsh")}},
       std::nullopt},
      {"absolute image file from the config",
       {{"HOME", "/h"}, {"FEX_APP_CONFIG_LOCATION", "/cfg/"}},
       {},
       {"/img.sqsh"},
       {{"/cfg/Config.json", rootfs_config("/img.sqsh")}},
       "/img.sqsh"},
      {"empty config location: no config even with a legacy folder",
       {{"HOME", "/h"}, {"FEX_APP_CONFIG_LOCATION", ""}},
       {"/h/.fex-emu", "/h/.fex-emu/RootFS/U", "/h/.fex-emu/RootFS/U/usr"},
       {},
       {{"/h/.fex-emu/Config.json", rootfs_config("U")}},
       std::nullopt},
      {"legacy folder holds both",
       {{"HOME", "/h/"}},
       {"/h/.fex-emu", "/h/.fex-emu/RootFS/U", "/h/.fex-emu/RootFS/U/usr"},
       {},
       {{"/h/.fex-emu/Config.json", rootfs_config("U")}},
       "/h/.fex-emu/RootFS/U"},
      {"the legacy data folder wins over its variable; config follows its variable",
       {{"HOME", "/h"}, {"FEX_APP_DATA_LOCATION", "/data"}, {"FEX_APP_CONFIG_LOCATION", "/c"}},
       {"/h/.fex-emu", "/data/RootFS/U", "/data/RootFS/U/usr"},
       {"/h/.fex-emu/RootFS/U.ero"},
       {{"/c/Config.json", rootfs_config("U")}},
       "/h/.fex-emu/RootFS/U.ero"},
      {"relative name: a folder needs usr, then .sqsh, then .ero",
       {{"XDG_CONFIG_HOME", "/x/"}, {"XDG_DATA_HOME", "/d"}},
       {"/d/fex-emu/RootFS/Ubuntu"},
       {"/d/fex-emu/RootFS/Ubuntu.sqsh", "/d/fex-emu/RootFS/Ubuntu.ero"},
       {{"/x/fex-emu/Config.json", rootfs_config("Ubuntu")}},
       "/d/fex-emu/RootFS/Ubuntu.sqsh"},
      {"XDG defaults below HOME",
       {{"HOME", "/h"}},
       {"/h/.local/share/fex-emu/RootFS/U", "/h/.local/share/fex-emu/RootFS/U/usr"},
       {},
       {{"/h/.config/fex-emu/Config.json", rootfs_config("U")}},
       "/h/.local/share/fex-emu/RootFS/U"},
      {"FEX_ROOTFS wins and Config.json is not read",
       {{"HOME", "/h"}, {"FEX_ROOTFS", "/missing"}},
       {"/r", "/r/usr"},
       {},
       {{"/h/.config/fex-emu/Config.json", rootfs_config("/r")}},
       std::nullopt},
      {"FEX_ROOTFS absolute folder",
       {{"FEX_ROOTFS", "/r/"}},
       {"/r/", "/r/usr"},
       {},
       {},
       "/r/"},
      {"relative RootFS without any data folder",
       {{"FEX_APP_CONFIG_LOCATION", "/c"}, {"FEX_APP_DATA_LOCATION", ""}},
       {},
       {"U"},
       {{"/c/Config.json", rootfs_config("U")}},
       std::nullopt},
      {"second Config member counts",
       {{"FEX_APP_CONFIG_LOCATION", "/c"}},
       {},
       {"/two"},
       {{"/c/Config.json", R"({"Config": {"RootFS": "/one"}, "Config": {"RootFS": "/two"}})"}},
       "/two"},
      {"escaped member name",
       {{"FEX_APP_CONFIG_LOCATION", "/c"}},
       {},
       {"/esc"},
       {{"/c/Config.json", R"({"Con\u0066ig": {"Root\u0046S": "\/esc"}})"}},
       "/esc"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.env = c.env;
    host.dirs = c.dirs;
    host.files = c.files;
    host.texts = c.texts;
    const auto setup = detect_setup(host);
    ASSERT_TRUE(setup) << c.name;
    EXPECT_TRUE(setup->applicable);
    EXPECT_EQ(setup->rootfs, c.rootfs) << c.name;
  }
}

TEST(FexSetup, MalformedConfigsGiveNoRootFs) {
  const char* texts[] = {"", " \n\t", "not json", R"({"Config": {"RootFS": 5}})", R"({"Config": "x"})",
                         R"([{"Config": {"RootFS": "/r"}}])", R"({"Config": {"RootFS": "/r"},})",
                         R"({"Config": {"RootFS": "/r"}} x)"};
  for (const char* text : texts) EXPECT_EQ(read_rootfs(text), "<none>") << text;
  // 64 containers in all are accepted; 65 are not.
  EXPECT_EQ(read_rootfs(R"({"Config": {"RootFS": "/r", "deep": )" + std::string(62, '[') + std::string(62, ']') + "}}"),
            "/r");
  EXPECT_EQ(read_rootfs(R"({"Config": {"RootFS": "/r", "deep": )" + std::string(63, '[') + std::string(63, ']') + "}}"),
            "<none>");
}

TEST(FexSetup, LoneSurrogateInRootFsIsAnErrorOnlyWithTheSwitch) {
  EXPECT_EQ(read_rootfs(rootfs_config(R"(/r\uD800)")), "<lone surrogate>");
  EXPECT_EQ(read_rootfs(rootfs_config(R"(/r\udc00x)")), "<lone surrogate>");
  EXPECT_EQ(read_rootfs(rootfs_config(R"(/r\uD800\u0041)")), "<lone surrogate>");
  // A pair is a character.
  EXPECT_EQ(read_rootfs(rootfs_config(R"(/r\uD83D\uDE00)")), "/r\xF0\x9F\x98\x80");
  // A lone surrogate elsewhere spoils nothing.
  EXPECT_EQ(read_rootfs(R"({"Other": "\uD800", "Config": {"RootFS": "/r"}})"), "/r");

  FakeHost host;
  host.env = {{"FEX_APP_CONFIG_LOCATION", "/c"}};
  host.texts = {{"/c/Config.json", rootfs_config(R"(\uD800)")}};
  const auto quiet = detect_setup(host);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->rootfs, std::nullopt);
  host.env["VORNA_EXPERIMENTAL_FEX_EMU"] = "yes";
  const auto loud = detect_setup(host);
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error(),
            "reading the FEX-Emu Config.json's RootFS unescapes a lone UTF-16 surrogate, which System.Text.Json throws "
            "on");
}

TEST(FexSetup, LoaderOnThePath) {
  const struct {
    const char* path;
    std::set<std::string> executables;
    std::optional<std::string> loader;
  } cases[] = {
      {"/a:/b/", {"/a/FEXInterpreter", "/b/FEX"}, "/b/FEX"},
      {":rel:/c", {"rel/FEX", "/c/FEXLoader"}, "/c/FEXLoader"},
      {"", {"/FEX"}, std::nullopt},
      {"/d", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.env = {{"PATH", c.path}};
    host.executables = c.executables;
    EXPECT_EQ(detect_setup(host)->fex_executable, c.loader) << c.path;
  }
  FakeHost no_path;
  no_path.executables = {"/usr/bin/FEX"};
  EXPECT_EQ(detect_setup(no_path)->fex_executable, std::nullopt);
}

}  // namespace
}  // namespace quarn_fex_emu
