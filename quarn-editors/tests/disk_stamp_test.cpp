#include "quarn_editors/disk_stamp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation_testing/temp_dir.hpp"

namespace quarn_editors::disk_stamp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using availability::LocationAvailability;
using Clock = std::chrono::steady_clock;

class DiskStamp : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("HOME", (temp / "home").c_str(), 1);
    fs::create_directories(config());
  }
  fs::path config() const { return temp / "config"; }
  fs::path root() const { return temp / "home" / "Vorna" / "Quarn" / "Editor"; }
  PassOptions options() const { return PassOptions{.config_dir = config()}; }
  EditorDiskStamp pass() { return check_install_roots(options()); }
  void editor(const std::string& name) {
    temp.write_file("home/Vorna/Quarn/Editor/" + name + "/Editor/Vorna", "program");
    temp.write_file("home/Vorna/Quarn/Editor/" + name + "/modules.json", "[]");
  }
};

TEST_F(DiskStamp, WhatAStampHolds) {
  editor("6000.0.23f1");
  editor("2022.3.5f1");
  fs::create_directories(temp / "elsewhere" / "linked");
  fs::create_directory_symlink(temp / "elsewhere" / "linked", root() / "linked");
  temp.write_file("home/Vorna/Quarn/Editor/a-file", "x");
  fs::create_symlink(root() / "a-file", root() / "file-link");
  temp.write_file("config/editors-v2.json",
                  R"({"data":[{"location":")" + (root() / "6000.0.23f1/Editor/Vorna").string() +
                      R"("},{"location":[5,"/gone/Editor/Vorna"]},{"version":"x"},"odd"]})");
  const EditorDiskStamp stamp = pass();
  ASSERT_EQ(stamp.roots.size(), 1u);
  EXPECT_EQ(stamp.roots[0].root, root());
  ASSERT_TRUE(stamp.roots[0].folders);
  const auto& folders = *stamp.roots[0].folders;
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].folder, root() / "2022.3.5f1");
  EXPECT_EQ(folders[1].folder, root() / "6000.0.23f1");
  EXPECT_EQ(folders[2].folder, root() / "linked");
  EXPECT_TRUE(folders[0].executable_present);
  EXPECT_FALSE(folders[2].executable_present);
  ASSERT_TRUE(folders[0].modules_json);
  EXPECT_EQ(folders[0].modules_json->size, 2u);
  EXPECT_FALSE(folders[2].modules_json);
  ASSERT_EQ(stamp.store_files.size(), 2u);
  EXPECT_TRUE(stamp.store_files[0]);
  EXPECT_FALSE(stamp.store_files[1]);
  ASSERT_EQ(stamp.locations.size(), 2u);
  EXPECT_EQ(stamp.locations[0].availability, LocationAvailability::Present);
  EXPECT_EQ(stamp.locations[1].location, "/gone/Editor/Vorna");
  EXPECT_EQ(stamp.locations[1].availability, LocationAvailability::Missing);
}

TEST_F(DiskStamp, TheSecondRootComesOnlyFromANonEmptyString) {
  for (const char* document : {"", "\"\"", "5", "{}", "[\"/x\"]"}) {
    fs::remove(config() / "secondaryInstallPath.json");
    if (*document != '\0') temp.write_file("config/secondaryInstallPath.json", document);
    EXPECT_EQ(pass().roots.size(), 1u) << document;
  }
  temp.write_file("config/secondaryInstallPath.json", "\"relative/root\"");
  auto stamp = pass();
  ASSERT_EQ(stamp.roots.size(), 2u);
  EXPECT_EQ(stamp.roots[1].folders, std::optional<std::vector<EditorFolderStamp>>(std::vector<EditorFolderStamp>{}));
  temp.write_file("config/secondaryInstallPath.json", "\"" + (temp / "second").string() + "\"");
  stamp = pass();
  ASSERT_EQ(stamp.roots.size(), 2u);
  EXPECT_EQ(stamp.roots[1].root, temp / "second");
}

TEST_F(DiskStamp, WhatChangesTheStampAndWhatDoesNot) {
  editor("6000.0.23f1");
  const fs::path folder = root() / "6000.0.23f1";
  EditorDiskStamp before = pass();
  EXPECT_EQ(pass(), before) << "nothing changed";
  temp.write_file("home/Vorna/Quarn/Editor/6000.0.23f1/Editor/Data/new.txt", "elsewhere in the folder");
  EXPECT_EQ(pass(), before);

  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"modules.json rewritten", [&] { temp.write_file("home/Vorna/Quarn/Editor/6000.0.23f1/modules.json", "[{}]"); }},
      {"the executable deleted", [&] { fs::remove(folder / "Editor/Vorna"); }},
      {"the executable back", [&] { temp.write_file("home/Vorna/Quarn/Editor/6000.0.23f1/Editor/Vorna", "p"); }},
      {"a new editor folder", [&] { fs::create_directories(root() / "2022.3.5f1"); }},
      {"the list written", [&] { temp.write_file("config/editors-v2.json", R"({"data":[]})"); }},
      {"the second root written", [&] { temp.write_file("config/secondaryInstallPath.json", "\"\""); }},
  };
  for (const Case& c : cases) {
    c.change();
    const EditorDiskStamp after = pass();
    EXPECT_FALSE(after == before) << c.name;
    before = after;
  }
}

TEST_F(DiskStamp, AMissingRootAndAnEmptyRootLookAlike) {
  const EditorDiskStamp missing = pass();
  fs::create_directories(root());
  EXPECT_EQ(pass(), missing);
}

TEST(DiskStampEquality, PathsCompareByComponentsAndUndeterminedPartsAreFilled) {
  const FileStamp file{10, 5, 2};
  EditorDiskStamp a{{{"/r", std::vector<EditorFolderStamp>{{"/r/e", true, file}}}}, {file, std::nullopt},
                    {{"/e/Editor/Vorna", LocationAvailability::Present}}};
  EditorDiskStamp b{{{"/r//", std::vector<EditorFolderStamp>{{"/r/./e/", true, file}}}}, {file, std::nullopt},
                    {{"/e//Editor/Vorna", LocationAvailability::Present}}};
  EXPECT_TRUE(a == b);
  b.store_files[1] = file;
  EXPECT_FALSE(a == b);

  EditorDiskStamp undetermined{{{"/r/", std::nullopt}, {"/other", std::nullopt}}, {},
                               {{"/e/Editor/Vorna/", LocationAvailability::Unavailable}}};
  fill_undetermined_from(undetermined, a);
  EXPECT_EQ(undetermined.roots[0].folders, a.roots[0].folders);
  EXPECT_FALSE(undetermined.roots[1].folders) << "a root the previous stamp lacks stays undetermined";
  EXPECT_EQ(undetermined.locations[0].availability, LocationAvailability::Present);
  EXPECT_FALSE(undetermined == a);
}

// A probe of the root that hangs until the test lets it go, counting its
// calls.
struct HungProbe {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> calls = 0;
  std::vector<EditorFolderStamp> operator()(const fs::path& root) {
    ++calls;
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [&] { return released; });
    return {{root / "late-editor", true, std::nullopt}};
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    released_cv.notify_all();
  }
};

TEST_F(DiskStamp, AHungProbeCostsOnlyTheDeadlineAndItsAnswerComesToALaterPass) {
  auto probe = std::make_shared<HungProbe>();
  PassOptions hung = options();
  hung.deadline = 200ms;
  hung.root_probe = [probe](const fs::path& root) { return (*probe)(root); };
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    const EditorDiskStamp stamp = check_install_roots(hung);
    EXPECT_LT(Clock::now() - start, 2s) << "pass " << i;
    ASSERT_EQ(stamp.roots.size(), 1u);
    EXPECT_FALSE(stamp.roots[0].folders) << "pass " << i << ": undetermined";
  }
  EXPECT_EQ(probe->calls, 1) << "a running probe is not started again";
  probe->release();
  std::optional<std::vector<EditorFolderStamp>> late;
  for (const auto until = Clock::now() + 5s; !late && Clock::now() < until;) {
    late = check_install_roots(hung).roots[0].folders;
    if (!late) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(late);
  ASSERT_EQ(late->size(), 1u);
  EXPECT_EQ(late->front().folder, root() / "late-editor");
  EXPECT_EQ(probe->calls, 1) << "the late answer was used, not a new listing";
}

// Many passes at once against probes of random duration: every answer a
// probe gave is used by exactly one pass, either the one that waited for
// it or a later one.
TEST_F(DiskStamp, NoAnswerIsLostUnderOverlappingPasses) {
  temp.write_file("config/secondaryInstallPath.json", "\"" + (temp / "second").string() + "\"");
  std::atomic<int> issued = 0;
  PassOptions racing = options();
  racing.deadline = 3ms;
  racing.root_probe = [&issued](const fs::path& root) {
    thread_local std::mt19937 random(std::hash<std::thread::id>()(std::this_thread::get_id()));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000));
    const int id = issued++;
    return std::vector<EditorFolderStamp>{{root / std::to_string(id), false, std::nullopt}};
  };
  std::mutex mutex;
  std::multiset<int> used;
  const auto record = [&](const EditorDiskStamp& stamp) {
    std::lock_guard lock(mutex);
    for (const RootStamp& root : stamp.roots) {
      if (root.folders) used.insert(std::stoi(root.folders->front().folder.filename().string()));
    }
  };
  std::vector<std::thread> passes;
  // Race for 400 ms, longer on a slow machine (or under a sanitizer) until
  // enough probes have been issued for the passes to have overlapped.
  const auto racing_until = Clock::now() + 400ms;
  const auto racing_cap = Clock::now() + 5s;
  const auto still_racing = [&] {
    const auto now = Clock::now();
    return now < racing_until || (issued <= 16 && now < racing_cap);
  };
  for (int t = 0; t < 8; ++t) {
    passes.emplace_back([&, t] {
      std::mt19937 random(t);
      while (still_racing()) {
        record(check_install_roots(racing));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
      }
    });
  }
  for (auto& thread : passes) thread.join();
  // Drain: passes with a generous deadline until both roots give answers
  // issued after the racing phase, so every late answer has been taken.
  const int racing_issued = issued;
  racing.deadline = 1s;
  for (int round = 0; round < 200; ++round) {
    const EditorDiskStamp stamp = check_install_roots(racing);
    record(stamp);
    const bool fresh = std::all_of(stamp.roots.begin(), stamp.roots.end(), [&](const RootStamp& root) {
      return root.folders && std::stoi(root.folders->front().folder.filename().string()) >= racing_issued;
    });
    if (fresh) break;
  }
  EXPECT_GT(racing_issued, 16) << "the passes really overlapped with probes";
  for (int id = 0; id < racing_issued; ++id) EXPECT_EQ(used.count(id), 1u) << "answer " << id;
}

}  // namespace
}  // namespace quarn_editors::disk_stamp
