#include "quarn_editors/default_version.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation_testing/child_process.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/config_home.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;

class DefaultVersion : public quarn_testing::ConfigHomeTest {
 protected:
  fs::path settings() const { return config() / "Settings"; }
  void write(std::string_view text) { temp.write_file("vornaquarn/Settings", text); }
};

TEST_F(DefaultVersion, Reading) {
  EXPECT_EQ(default_editor_version(), std::nullopt);
  struct Case {
    const char* file;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {R"({"defaultEditorVersion":"  6000.0.23f1 "})", "6000.0.23f1"},
      {R"({"defaultEditorVersion":"   "})", std::nullopt},
      {R"({"defaultEditorVersion":6000})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    write(c.file);
    EXPECT_EQ(default_editor_version(), c.version) << c.file;
  }
}

TEST_F(DefaultVersion, WritingKeepsEveryOtherKeyInItsPlace) {
  ASSERT_TRUE(set_default_editor_version("6000.0.23f1"));
  EXPECT_EQ(read_file(settings()), R"({"defaultEditorVersion":"6000.0.23f1"})");

  write(R"({ "machineWideSecondaryInstallLocation": "/data/eds", "defaultEditorVersion": "2022.3.1f1", "x": [1, 2] })");
  ASSERT_TRUE(set_default_editor_version(" 6000.0.23f1"));
  EXPECT_EQ(read_file(settings()),
            R"({"machineWideSecondaryInstallLocation":"/data/eds","defaultEditorVersion":"6000.0.23f1","x":[1,2]})");
  ASSERT_TRUE(set_default_editor_version(std::nullopt));
  EXPECT_EQ(read_file(settings()), R"({"machineWideSecondaryInstallLocation":"/data/eds","x":[1,2]})");
  ASSERT_TRUE(set_default_editor_version(std::nullopt));
  EXPECT_EQ(read_file(settings()), R"({"machineWideSecondaryInstallLocation":"/data/eds","x":[1,2]})");
  ASSERT_TRUE(set_default_editor_version("   "));
  EXPECT_EQ(read_file(settings()), R"({"machineWideSecondaryInstallLocation":"/data/eds","x":[1,2],"defaultEditorVersion":""})");
  EXPECT_EQ(default_editor_version(), std::nullopt);
  EXPECT_FALSE(fs::exists(config() / "Settings.lock"));
}

TEST_F(DefaultVersion, ACorruptFileIsNeverOverwritten) {
  for (const char* corrupt : {"[1,2]", "abc", R"({"a":)"}) {
    write(corrupt);
    const auto written = set_default_editor_version("6000.0.23f1");
    ASSERT_FALSE(written) << corrupt;
    EXPECT_EQ(written.error().text(), "the Settings file is corrupt \u2014 refusing to overwrite it");
    EXPECT_EQ(read_file(settings()), corrupt);
  }
}

// Helper case: rewrites the default version in a loop until it is killed.
TEST(DefaultVersionChild, WriteForever) {
  const char* marker = std::getenv("QUARN_DEFAULT_VERSION_CHILD");
  if (marker == nullptr) GTEST_SKIP() << "helper case: runs only inside another test";
  std::ofstream{marker};
  for (int round = 0;; ++round) {
    const auto written = set_default_editor_version(round % 2 == 0 ? "6000.0.23f1" : "2022.3.1f1");
    if (!written) std::fprintf(stderr, "%s\n", written.error().text().c_str());
  }
}

TEST_F(DefaultVersion, AWriterKilledMidWayLeavesTheOldFileOrTheNewOne) {
  // A large file makes each rewrite take a while, so that the kill lands
  // inside one.
  quarn_store::Json large = quarn_store::Json::object();
  large["machineWideSecondaryInstallLocation"] = "/data/eds";
  large["padding"] = std::string(1 << 20, 'x');
  write(quarn_store::to_json_text(large));
  const fs::path marker = temp / "started";
  foundation_testing::BackgroundChild writer({
      .argv = {foundation_testing::self_executable(), "--gtest_filter=DefaultVersionChild.WriteForever"},
      .environment = std::vector<std::string>{"QUARN_DEFAULT_VERSION_CHILD=" + marker.string(),
                                              "XDG_CONFIG_HOME=" + temp.path().string(), "VELTRANE_ENV_SLOT="},
  });
  // Kill once a first rewrite has landed, while the next ones run.
  const auto rewritten = [&] { return read_file(settings()).find("defaultEditorVersion") != std::string::npos; };
  for (int i = 0; i < 400 && !rewritten(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(marker));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  writer.signal(SIGKILL);
  const auto ended = writer.wait(std::chrono::seconds(10));
  EXPECT_EQ(ended.term_signal, SIGKILL) << ended.err;
  const auto parsed = quarn_store::parse_json(read_file(settings()));
  ASSERT_TRUE(parsed && parsed->is_object());
  EXPECT_EQ((*parsed)["machineWideSecondaryInstallLocation"], "/data/eds");
  EXPECT_EQ((*parsed)["padding"].get<std::string>().size(), std::size_t{1} << 20);
  const auto version = (*parsed)["defaultEditorVersion"].get<std::string>();
  EXPECT_TRUE(version == "6000.0.23f1" || version == "2022.3.1f1") << version;
}

}  // namespace
}  // namespace quarn_editors
