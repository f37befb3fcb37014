#include "quarn_editors/modules_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quarn_editors/editor_folder.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using Kind = ModulesFileError::Kind;

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ModulesFile : public foundation_testing::TempDirTest {
 protected:
  fs::path folder() const { return temp / "6000.0.1f1"; }
  fs::path file() const { return folder() / "modules.json"; }
  void write(std::string_view text) { temp.write_file("6000.0.1f1/modules.json", text); }
};

TEST_F(ModulesFile, SetsTheFlagInPlaceAndWritesTheListIndented) {
  struct Case {
    const char* name;
    std::string before;
    std::string id;
    bool selected;
    std::string after;
  };
  const Case cases[] = {
      {"an existing key keeps its place; isInstalled and the rest stay as they were",
       R"([{"id":"android","selected":false,"isInstalled":false,"downloadSize":1.5,"name":"\u00e9"}])", "android", true,
       "[\n  {\n    \"id\": \"android\",\n    \"selected\": true,\n    \"isInstalled\": false,\n"
       "    \"downloadSize\": 1.5,\n    \"name\": \"\xC3\xA9\"\n  }\n]"},
      {"a missing key is appended; other ids, non-objects and non-string ids are left alone",
       R"([7,"android",{"id":"ios","selected":true},{"id":"android"},{"id":5,"selected":true},{"id":"android","x":[]}])",
       "android", true,
       "[\n  7,\n  \"android\",\n  {\n    \"id\": \"ios\",\n    \"selected\": true\n  },\n"
       "  {\n    \"id\": \"android\",\n    \"selected\": true\n  },\n  {\n    \"id\": 5,\n    \"selected\": true\n  "
       "},\n"
       "  {\n    \"id\": \"android\",\n    \"x\": [],\n    \"selected\": true\n  }\n]"},
      {"a flag that already has the value is still written", R"([{"id":"de","selected":false}])", "de", false,
       "[\n  {\n    \"id\": \"de\",\n    \"selected\": false\n  }\n]"},
      {"ids compare byte for byte", R"([{"id":"Android"},{"id":"android"}])", "android", false,
       "[\n  {\n    \"id\": \"Android\"\n  },\n  {\n    \"id\": \"android\",\n    \"selected\": false\n  }\n]"},
  };
  for (const Case& c : cases) {
    write(c.before);
    const auto result = set_module_selected(folder(), c.id, c.selected);
    ASSERT_TRUE(result) << c.name << ": " << result.error().text();
    EXPECT_EQ(foundation_testing::read_file(file()), c.after) << c.name;
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"modules.json"}) << c.name;
  }
}

TEST_F(ModulesFile, AListWithoutTheModuleIsNotWritten) {
  for (const char* text : {"[]", R"([{"id":"ios"},"android",{"name":"android"}])", "[ ]\n"}) {
    write(text);
    const ino_t before = inode_of(file());
    ASSERT_TRUE(set_module_selected(folder(), "android", true)) << text;
    EXPECT_EQ(foundation_testing::read_file(file()), text);
    EXPECT_EQ(inode_of(file()), before) << text;
  }
}

// The editor list reads "isInstalled" first and falls back on "selected":
// the flag written here is what makes a module read as installed or not.
TEST_F(ModulesFile, TheReaderSeesTheNewFlag) {
  const auto installed = [&](std::size_t index) {
    const auto list = read_json_retrying(file());
    EXPECT_TRUE(list);
    return list ? read_module_record((*list)[index])->installed : false;
  };
  write(R"([{"id":"android","selected":true},{"id":"ios","isInstalled":true,"selected":true}])");
  EXPECT_TRUE(installed(0));
  ASSERT_TRUE(set_module_selected(folder(), "android", false));
  ASSERT_TRUE(set_module_selected(folder(), "ios", false));
  EXPECT_FALSE(installed(0));
  // An explicit "isInstalled" is not this rewrite's to change.
  EXPECT_TRUE(installed(1));
  ASSERT_TRUE(set_module_selected(folder(), "android", true));
  EXPECT_TRUE(installed(0));
}

TEST_F(ModulesFile, FailuresNameTheFileAndLeaveItAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no modules.json at all
    Kind kind;
    std::string text_start;
  };
  const std::string path = file().string();
  const Case cases[] = {
      {"missing", std::nullopt, Kind::Unreadable, "could not read " + path + ": No such file or directory"},
      {"not JSON", "[{", Kind::Unreadable, path + " is not valid JSON: "},
      {"an object", R"({"id":"android"})", Kind::NotAnArray, path + " is not a JSON array"},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    if (c.content) write(*c.content);
    const auto result = set_module_selected(folder(), "android", true);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_EQ(result.error().text().substr(0, c.text_start.size()), c.text_start) << c.name;
    if (c.content) {
      EXPECT_EQ(foundation_testing::read_file(file()), *c.content) << c.name;
    }
  }
}

TEST_F(ModulesFile, AStagingFileThatCannotBeWrittenLeavesTheListAlone) {
  const std::string before = R"([{"id":"android"}])";
  write(before);
  // Something that is not a file sits where this process stages its copy.
  const fs::path staged = folder() / (".modules.json." + std::to_string(::getpid()) + ".tmp");
  fs::create_directories(staged);
  const auto result = set_module_selected(folder(), "android", true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::StageFailed);
  EXPECT_EQ(result.error().text(), "could not stage " + staged.string() + ": Is a directory");
  EXPECT_EQ(foundation_testing::read_file(file()), before);
}

// Helper case: rewrites "<folder>" from QUARN_MODULES_FILE_CHILD in another
// process (another user, another working directory) and prints the outcome.
TEST(ModulesFileChild, Set) {
  const char* folder = std::getenv("QUARN_MODULES_FILE_CHILD");
  if (folder == nullptr) GTEST_SKIP() << "helper case: runs only inside another test";
  const auto result = set_module_selected(folder, "android", true);
  std::printf("%s\n", result ? "ok" : result.error().text().c_str());
}

// The file belongs to root in a sticky folder that everyone may write to:
// an unprivileged user can read it and stage a copy, but not replace it.
TEST_F(ModulesFile, AFileThatCannotBeReplacedKeepsItsContentAndTheCopyIsRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the rewrite to an unprivileged user";
  const std::string self = foundation_testing::self_executable();
  if (!foundation_testing::run_child(
           {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x", self}})
           .exited_with(0)) {
    GTEST_SKIP() << "user 65534 cannot run the test program from this folder";
  }
  const std::string before = R"([{"id":"android"}])";
  write(before);
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(folder().c_str(), 01777);
  ::chmod(file().c_str(), 0644);
  const auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
                "--gtest_filter=ModulesFileChild.Set"},
       .environment = std::vector<std::string>{"QUARN_MODULES_FILE_CHILD=" + folder().string()}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("could not replace " + file().string() + ": Operation not permitted\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(foundation_testing::read_file(file()), before);
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"modules.json"});
}

TEST_F(ModulesFile, AnEmptyFolderMeansTheWorkingDirectoryWhichHasNoParentToStageIn) {
  const std::string before = R"([{"id":"android"}])";
  write(before);
  const auto result =
      foundation_testing::run_child({.argv = {foundation_testing::self_executable(), "--gtest_filter=ModulesFileChild.Set"},
                                .environment = std::vector<std::string>{"QUARN_MODULES_FILE_CHILD="},
                                .working_directory = folder().string()});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("modules.json has no parent directory\n"), std::string::npos) << result.out;
  EXPECT_EQ(foundation_testing::read_file(file()), before);
}

// Rewrites of one folder from many threads, half of them through a link to
// it, lose no flag: they take turns on one lock.
TEST_F(ModulesFile, ConcurrentRewritesOfOneFolderLoseNothing) {
  constexpr int kModules = 24;
  quarn_store::Json list = quarn_store::Json::array();
  for (int i = 0; i < kModules; ++i) list.push_back({{"id", "m" + std::to_string(i)}, {"selected", false}});
  write(quarn_store::to_json_text(list));
  fs::create_directory_symlink(folder(), temp / "link");
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kModules);
  for (int i = 0; i < kModules; ++i) {
    threads.emplace_back([&, i] {
      const fs::path through = i % 2 == 0 ? folder() : temp / "link";
      if (auto result = set_module_selected(through, "m" + std::to_string(i), true); !result) {
        failures[i] = result.error().text();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  const auto after = read_json_retrying(file());
  ASSERT_TRUE(after);
  for (int i = 0; i < kModules; ++i) EXPECT_EQ((*after)[i]["selected"], true) << i;
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"modules.json"});
}

}  // namespace
}  // namespace quarn_editors
