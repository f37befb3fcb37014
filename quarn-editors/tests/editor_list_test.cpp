#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/log.hpp"
#include "quarn_editors/editor_list.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using quarn_store::Json;
using foundation_testing::read_file;

struct FolderSpec {
  bool executable = true;
  std::optional<std::string> modules;
  std::optional<std::string> metadata;
  std::optional<std::string> manifest;
};

// Each case runs in a process of its own, so HOME and XDG_CONFIG_HOME may be
// set for the whole case.
class EditorList : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    home_ = temp / "home";
    config_ = temp / "config" / "vornaquarn";
    fs::create_directories(home_);
    fs::create_directories(config_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
  }

  fs::path default_root() const { return home_ / "Vorna/Quarn/Editor"; }

  fs::path make_folder(const fs::path& root, std::string_view name, const FolderSpec& spec = {}) {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    if (spec.executable) write(folder / "Editor/Vorna", "#!/bin/sh\n");
    if (spec.modules) write(folder / "modules.json", *spec.modules);
    if (spec.metadata) write(folder / "metadata.quarn.json", *spec.metadata);
    if (spec.manifest) write(folder / "manifest.quarn.json", *spec.manifest);
    return folder;
  }

  static void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  void store(std::string_view key, std::string_view text) { write(config_ / (std::string(key) + ".json"), text); }
  std::string stored(std::string_view key) { return read_file(config_ / (std::string(key) + ".json")); }

  std::vector<std::string> versions(const std::vector<InstalledEditor>& editors) {
    std::vector<std::string> out;
    for (const auto& editor : editors) out.push_back(editor.version);
    return out;
  }

  fs::path home_;
  fs::path config_;
};

std::vector<std::string> keys_of(const std::vector<InstalledEditor>& editors) {
  std::vector<std::string> keys;
  for (const auto& editor : editors) keys.push_back(merge_key(editor));
  return keys;
}

TEST_F(EditorList, ARootListsVersionNamedAndCustomFoldersWithTheirFiles) {
  const fs::path root = temp / "root";
  make_folder(root, "6000.0.23f1",
              {.modules = R"([{"id":"android","isInstalled":true},5])",
               .metadata = R"({"productName":"Vorna 6 Special","architecture":"arm64"})"});
  make_folder(root, "2022.3.5f1", {.modules = "not json"});
  make_folder(root, "2022.3.6f1", {.executable = false});
  make_folder(root, "notes");
  make_folder(root, "2022.3.5c1");
  make_folder(root, "my-build", {.modules = "[]", .manifest = R"({"version":"6000.0.23f1-custom-Ab12Cd34"})"});
  make_folder(root, "short-suffix", {.manifest = R"({"version":"6000.0.23f1-custom-Ab12Cd3"})"});
  make_folder(root, "long-suffix", {.manifest = R"({"version":"6000.0.23f1-custom-Ab12Cd345"})"});
  write(root / "2023.1.0f1", "a file, not a folder");
  fs::create_directory_symlink(root / "6000.0.23f1", root / "6000.1.0b2");

  const auto editors = scan_install_root(root, {});
  EXPECT_EQ(keys_of(editors), (std::vector<std::string>{"2022.3.5f1-x86_64", "6000.0.23f1-arm64",
                                                        "6000.1.0b2-arm64", "6000.0.23f1-custom-Ab12Cd34-x86_64"}));
  ASSERT_EQ(editors.size(), 4u);
  EXPECT_TRUE(editors[0].manual);
  EXPECT_TRUE(editors[0].modules.empty());
  EXPECT_EQ(editors[0].productName, "Vorna");
  EXPECT_EQ(editors[0].location, (root / "2022.3.5f1/Editor/Vorna").string());

  EXPECT_FALSE(editors[1].manual);
  ASSERT_EQ(editors[1].modules.size(), 1u);
  EXPECT_EQ(editors[1].modules[0].id, "android");
  EXPECT_EQ(editors[1].productName, "Vorna 6 Special");

  // A link to a folder counts; its name is its own.
  EXPECT_EQ(editors[2].location, (root / "6000.1.0b2/Editor/Vorna").string());

  // A custom build with an empty module list was installed by the program.
  EXPECT_FALSE(editors[3].manual);
}

TEST_F(EditorList, ACustomRecordThatIsNotARegularFileIsIgnored) {
  const fs::path root = temp / "root";
  const fs::path folder = make_folder(root, "my-build");
  write(temp / "record.json", R"({"version":"6000.0.23f1-custom-Ab12Cd34"})");
  fs::create_symlink(temp / "record.json", folder / "manifest.quarn.json");
  const fs::path other = make_folder(root, "6000.0.1f1");
  fs::create_directory(other / "manifest.quarn.json");

  static std::mutex mutex;
  static std::vector<std::string> lines;
  foundation::log::set_sink([](const foundation::log::Record& record) {
    std::lock_guard lock(mutex);
    lines.emplace_back(record.message);
  });
  const auto editors = scan_install_root(root, {});
  foundation::log::set_sink(nullptr);

  // The link is refused quietly, so my-build is judged by its name; the
  // folder in the record's place is logged, and 6000.0.1f1 stays listed.
  EXPECT_EQ(keys_of(editors), std::vector<std::string>{"6000.0.1f1-x86_64"});
  EXPECT_EQ(lines, std::vector<std::string>{"a custom build record is a symlink or not a regular file, ignoring"});
}

TEST_F(EditorList, AnExcludedFolderStaysOutUnlessTheProgramInstalledIt) {
  const fs::path root = temp / "root";
  const fs::path plain = make_folder(root, "2022.3.1f1");
  const fs::path with_modules = make_folder(root, "2022.3.2f1", {.modules = R"([{"id":"ios"}])"});
  const fs::path custom = make_folder(root, "custom", {.modules = "[]", .manifest = R"({"version":"2022.3.3f1-custom-00000000"})"});
  const fs::path empty_modules = make_folder(root, "2022.3.4f1", {.modules = "[]"});
  const std::set<std::string> excluded{plain.string(), with_modules.string(), custom.string(), empty_modules.string()};
  EXPECT_EQ(versions(scan_install_root(root, excluded)),
            (std::vector<std::string>{"2022.3.2f1", "2022.3.3f1-custom-00000000"}));
  EXPECT_EQ(versions(scan_install_root(root, {})).size(), 4u);
}

TEST_F(EditorList, RootsThatAreNotAbsoluteOrCannotBeListedYieldNothing) {
  make_folder(temp / "root", "2022.3.1f1");
  EXPECT_TRUE(scan_install_root("", {}).empty());
  EXPECT_TRUE(scan_install_root("relative/root", {}).empty());
  EXPECT_TRUE(scan_install_root(temp / "nowhere", {}).empty());
  EXPECT_EQ(scan_install_root(temp / "root", {}).size(), 1u);
}

TEST_F(EditorList, DefaultInstallRootFollowsHome) {
  struct Case {
    std::optional<std::string> home;
    std::string root;
  };
  const Case cases[] = {
      {"/home/u", "/home/u/Vorna/Quarn/Editor"}, {"/home/u//", "/home/u/Vorna/Quarn/Editor"},
      {"/", "/Vorna/Quarn/Editor"},              {"", ""},
      {std::nullopt, ""},                        {"/home/\xff", ""},
  };
  for (const Case& c : cases) {
    if (c.home) {
      ::setenv("HOME", c.home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(default_install_root().string(), c.root) << c.home.value_or("(unset)");
  }
}

TEST(DefaultProductName, FromTheVersion) {
  const std::pair<const char*, const char*> cases[] = {
      {"2022.3.5f1", "Vorna"},      {"6000.0.0a1", "Vorna"},     {"6000.0.23f1", "Vorna 6"},
      {"6000.1.0b2", "Vorna 6 Beta"}, {"7000.0.1f1", "Vorna 7"}, {"6500.0.1f1", "Vorna 6500"},
      {"+6000.0.1f1", "Vorna 6"},   {"abc", "Vorna"},            {"6000", "Vorna 6"},
      {"6000.0", "Vorna 6"},        {"6000.0.1f1.b", "Vorna 6"}, {"99999999999.0.1f1", "Vorna"},
  };
  for (const auto& [version, name] : cases) EXPECT_EQ(default_product_name(version), name) << version;
}

InstalledEditor editor(std::string version, std::string location, std::optional<std::string> architecture = "x86_64",
                       bool manual = false) {
  InstalledEditor e;
  e.version = std::move(version);
  e.location = std::move(location);
  e.architecture = std::move(architecture);
  e.manual = manual;
  return e;
}

TEST(MergeEditors, FoldersFirstThenTheStoreReplacingInPlace) {
  using A = LocationAvailability;
  const std::vector<InstalledEditor> folders{
      editor("6000.0.23f1", "/d/6000.0.23f1/Editor/Vorna"), editor("2022.3.1f1", "/d/2022.3.1f1/Editor/Vorna"),
      editor("6000.0.23f1", "/s/6000.0.23f1/Editor/Vorna"),  // second root: the first folder wins
      editor("2021.1.1f1", "/d/2021.1.1f1/Editor/Vorna")};
  const std::vector<StoreEditor> store{
      {editor("6000.0.23f1", "/store/a", "x86_64", true), A::Present},
      {editor("5.0.0f1", "/store/b", "x86_64", true), A::Unavailable},
      {editor("5.0.0f1", "/store/c", "x86_64", true), A::Present},  // a later entry of a key wins
      {editor("4.0.0f1", "/store/gone", "x86_64", true), A::Missing},
      {editor("2021.1.1f1", "/store/gone2", "x86_64", true), A::Missing},  // its twin is listed
      {editor("4.5.0f1", "/store/empty-arch", "", true), A::Present},
      {editor("4.6.0f1", "/store/no-arch", std::nullopt, true), A::Present},
  };
  const EditorScan scan = merge_editors(folders, store);
  EXPECT_EQ(keys_of(scan.editors), (std::vector<std::string>{"6000.0.23f1-x86_64", "2022.3.1f1-x86_64",
                                                             "2021.1.1f1-x86_64", "5.0.0f1-x86_64", "4.5.0f1-",
                                                             "4.6.0f1-null"}));
  EXPECT_EQ(scan.editors[0].location, "/store/a");
  EXPECT_TRUE(scan.editors[0].manual);
  EXPECT_EQ(scan.editors[3].location, "/store/c");
  EXPECT_EQ(scan.editors[2].location, "/d/2021.1.1f1/Editor/Vorna");
  EXPECT_EQ(keys_of(scan.missing_located), std::vector<std::string>{"4.0.0f1-x86_64"});
}

TEST_F(EditorList, StoreEntriesAreReadLeniently) {
  store("editors-v2", R"({"data":[
    {"version":"1.0.0f1","location":[7,"/b/Editor/Vorna"]},
    {"version":"1.0.1f1","location":[]},
    {"version":"1.0.2f1","location":5},
    {"version":3,"location":"/x"},
    "junk",
    {"version":"1.0.3f1","location":"/c/Editor/Vorna","architecture":"","manual":false,"productName":"",
     "modules":[{"id":"m","selected":true},1]},
    {"version":"1.0.4f1","location":"/d/Editor/Vorna","architecture":7,"manual":"yes","productName":"Named"}]})");
  ScanOptions options;
  options.classify = [](const std::vector<std::string>& locations) {
    return LocationClassification{std::vector(locations.size(), LocationAvailability::Present), {}};
  };
  const auto scan = scan_editors(options);
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->editors.size(), 3u);
  EXPECT_EQ(scan->editors[0].location, "/b/Editor/Vorna");
  EXPECT_TRUE(scan->editors[0].manual);
  EXPECT_EQ(scan->editors[0].architecture, "x86_64");
  EXPECT_EQ(scan->editors[1].architecture, "");
  EXPECT_FALSE(scan->editors[1].manual);
  EXPECT_EQ(scan->editors[1].productName, "Vorna");
  ASSERT_EQ(scan->editors[1].modules.size(), 1u);
  EXPECT_TRUE(scan->editors[1].modules[0].installed);
  EXPECT_EQ(scan->editors[2].architecture, "x86_64");
  EXPECT_TRUE(scan->editors[2].manual);
  EXPECT_EQ(scan->editors[2].productName, "Named");
}

TEST_F(EditorList, ScanMergesBothRootsAndTheStoreWithRealLocations) {
  make_folder(default_root(), "6000.0.23f1", {.modules = R"([{"id":"linux-trelix"}])"});
  const fs::path second = temp / "second";
  make_folder(second, "6000.0.23f1");  // same key as the default root's
  make_folder(second, "2022.3.1f1");
  store("secondaryInstallPath", "\"" + second.string() + "\"");
  const fs::path located = make_folder(temp / "located", "anything");
  const std::string located_exe = (located / "Editor/Vorna").string();
  const std::string gone_exe = (temp / "deleted/Editor/Vorna").string();
  const std::string gone_twin = (temp / "deleted2/Editor/Vorna").string();
  store("editors-v2", R"({"schema_version":"v2","data":[
    {"version":"2021.3.1f1","location":")" + located_exe + R"("},
    {"version":"2020.1.1f1","location":[")" + gone_exe + R"("]},
    {"version":"2022.3.1f1","location":")" + gone_twin + R"("}]})");

  const auto scan = scan_editors();
  ASSERT_TRUE(scan);
  EXPECT_EQ(versions(scan->editors), (std::vector<std::string>{"6000.0.23f1", "2022.3.1f1", "2021.3.1f1"}));
  EXPECT_EQ(scan->editors[0].location, (default_root() / "6000.0.23f1/Editor/Vorna").string());
  EXPECT_FALSE(scan->editors[0].manual);
  EXPECT_EQ(scan->editors[1].location, (second / "2022.3.1f1/Editor/Vorna").string());
  EXPECT_EQ(scan->editors[2].location, located_exe);
  EXPECT_EQ(versions(scan->missing_located), std::vector<std::string>{"2020.1.1f1"});
  EXPECT_FALSE(scan->pending);
  const auto listed = installed_editors();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, scan->editors);
}

TEST_F(EditorList, ASecondRootThatIsNotANonEmptyStringIsNotScanned) {
  make_folder(default_root(), "6000.0.1f1");
  make_folder(temp / "second", "6000.0.2f1");
  for (const std::string& text : std::vector<std::string>{R"("")", "5", R"({"path":")" + (temp / "second").string() + R"("})"}) {
    store("secondaryInstallPath", text);
    const auto editors = installed_editors();
    ASSERT_TRUE(editors);
    EXPECT_EQ(versions(*editors), std::vector<std::string>{"6000.0.1f1"}) << text;
  }
  ::unsetenv("HOME");
  store("secondaryInstallPath", "\"" + (temp / "second").string() + "\"");
  const auto without_home = installed_editors();
  ASSERT_TRUE(without_home);
  EXPECT_EQ(versions(*without_home), std::vector<std::string>{"6000.0.2f1"});
}

TEST_F(EditorList, NoConfigurationDirectoryIsTheStoresError) {
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  const auto scan = scan_editors();
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().message, "neither XDG_CONFIG_HOME nor HOME is set");
}

TEST_F(EditorList, TheOlderDocumentIsMigratedOnce) {
  const fs::path folder = make_folder(temp / "old", "x");
  const std::string exe = (folder / "Editor/Vorna").string();
  store("editors-v2", "{}");
  store("editors", R"({"a":{"version":"2022.3.1f1","location":")" + exe + R"("},
    "b":{"version":"2021.1.1f1","location":["/gone/Editor/Vorna"],"architecture":"arm64","manual":"odd"},
    "c":{"location":"/x"},"d":7})");
  const std::string legacy = stored("editors");

  const auto scan = scan_editors();
  ASSERT_TRUE(scan);
  EXPECT_EQ(stored("editors-v2"),
            R"({"schema_version":"v2","data":[{"version":"2022.3.1f1","architecture":"x86_64","location":[")" + exe +
                R"("]},{"version":"2021.1.1f1","architecture":"arm64","location":["/gone/Editor/Vorna"],"manual":"odd"}]})");
  EXPECT_EQ(stored("editors"), legacy);
  ASSERT_EQ(scan->editors.size(), 1u);
  EXPECT_TRUE(scan->editors[0].manual);
  EXPECT_EQ(versions(scan->missing_located), std::vector<std::string>{"2021.1.1f1"});

  // Once written, an emptied list stays empty: no second migration.
  store("editors-v2", R"({"schema_version":"v2","data":[]})");
  ASSERT_TRUE(scan_editors());
  EXPECT_EQ(stored("editors-v2"), R"({"schema_version":"v2","data":[]})");
}

TEST_F(EditorList, MigrationNeedsAConvertibleOlderDocument) {
  for (const char* legacy : {"[]", R"({"a":{"location":"/x"}})", "{}"}) {
    store("editors", legacy);
    fs::remove(config_ / "editors-v2.json");
    const auto scan = scan_editors();
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->editors.empty()) << legacy;
    EXPECT_FALSE(fs::exists(config_ / "editors-v2.json")) << legacy;
  }
}

// Being root, the test cannot see a permission failure itself: a child
// program running as user 65534 scans while the list belongs to root alone.
TEST_F(EditorList, AnUnreadableListIsNotOverwrittenByTheMigration) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the scan to an unprivileged user";
  const std::string self = foundation_testing::self_executable();
  const auto probe = foundation_testing::run_child({.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                        "test", "-x", self}});
  if (!probe.exited_with(0)) GTEST_SKIP() << "user 65534 cannot run the test program from this folder";

  for (fs::path p : {temp.path(), temp / "config", config_}) ::chmod(p.c_str(), 0777);
  const fs::path old_folder = make_folder(temp / "old", "x");
  store("editors", R"({"a":{"version":"2022.3.1f1","location":")" + (old_folder / "Editor/Vorna").string() + R"("}})");
  ::chmod((config_ / "editors.json").c_str(), 0644);
  const std::string precious = R"({"schema_version":"v2","data":[{"version":"6000.0.1f1","location":"/mine"}]})";
  store("editors-v2", precious);
  ::chmod((config_ / "editors-v2.json").c_str(), 0600);

  std::vector<std::string> environment{"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (temp / "config").string(),
                                       "QUARN_EDITORS_CHILD=1", "PATH=/usr/bin:/bin"};
  const auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self,
                "--gtest_filter=EditorListChild.Scan"},
       .environment = environment});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  // The scan still shows the older document's editor, and the list it could
  // not read is as it was, with no set-aside copy beside it.
  EXPECT_NE(result.out.find("listed 2022.3.1f1"), std::string::npos) << result.out;
  EXPECT_EQ(stored("editors-v2"), precious);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(config_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"editors-v2.json", "editors.json"}));
}

TEST(EditorListChild, Scan) {
  if (std::getenv("QUARN_EDITORS_CHILD") == nullptr) GTEST_SKIP() << "helper case: runs only inside another test";
  const auto scan = scan_editors();
  ASSERT_TRUE(scan);
  for (const auto& editor : scan->editors) std::printf("listed %s\n", editor.version.c_str());
}

TEST_F(EditorList, LateAnswersRebuildTheListWhenAnEntryTurnsOutMissing) {
  store("editors-v2", R"({"data":[{"version":"1.0.0f1","location":"/a"},{"version":"1.0.1f1","location":"/b"}]})");
  make_folder(default_root(), "1.0.1f1");
  auto queue = std::make_shared<std::vector<LateAvailability>>();
  ScanOptions options;
  options.classify = [queue](const std::vector<std::string>& locations) {
    EXPECT_EQ(locations, (std::vector<std::string>{"/a", "/b"}));
    return LocationClassification{{LocationAvailability::Unavailable, LocationAvailability::Unavailable},
                                  [queue] {
                                    LateAvailability next = queue->empty() ? LateAvailability{} : queue->front();
                                    if (!queue->empty()) queue->erase(queue->begin());
                                    return next;
                                  }};
  };
  auto scan = scan_editors(options);
  ASSERT_TRUE(scan);
  ASSERT_TRUE(scan->pending);
  EXPECT_EQ(versions(scan->editors), (std::vector<std::string>{"1.0.1f1", "1.0.0f1"}));
  EXPECT_EQ(scan->editors[0].location, "/b");

  using A = LocationAvailability;
  queue->push_back({{{0, A::Present}, {7, A::Missing}}, false});
  queue->push_back({{{0, A::Missing}, {1, A::Missing}}, false});
  queue->push_back({{{0, A::Missing}}, true});

  auto first = apply_late_availability(*scan->pending);
  ASSERT_TRUE(std::holds_alternative<NoLateChange>(first));
  EXPECT_FALSE(std::get<NoLateChange>(first).all_answered);

  auto second = apply_late_availability(*scan->pending);
  ASSERT_TRUE(std::holds_alternative<LateListChange>(second));
  const auto& change = std::get<LateListChange>(second);
  // The store entry of 1.0.1f1 is gone, so the folder's record is listed.
  EXPECT_EQ(versions(change.editors), std::vector<std::string>{"1.0.1f1"});
  EXPECT_NE(change.editors[0].location, "/b");
  EXPECT_EQ(versions(change.missing_located), std::vector<std::string>{"1.0.0f1"});

  auto third = apply_late_availability(*scan->pending);
  ASSERT_TRUE(std::holds_alternative<NoLateChange>(third));
  EXPECT_TRUE(std::get<NoLateChange>(third).all_answered);
}

TEST(DefaultLocationClassifier, RealLocationsAnswerInTime) {
  // A batch deadline no loaded machine reaches: answering in time is then
  // the probes' doing, not the machine's speed.
  availability::set_batch_limits(std::chrono::seconds(60), std::chrono::seconds(60));
  foundation_testing::TempDir temp;
  const fs::path present = temp.write_file("e/Editor/Vorna", "");
  const auto classified =
      default_location_classifier()({present.string(), (temp / "gone/Editor/Vorna").string(), "relative/x"});
  EXPECT_EQ(classified.statuses, (std::vector<LocationAvailability>{LocationAvailability::Present,
                                                                    LocationAvailability::Missing,
                                                                    LocationAvailability::Unavailable}));
  EXPECT_FALSE(classified.late);
}

// A batch cut short by its deadline: the slot that answered in time for good
// (a relative location is Unavailable at once) must not keep the late-answer
// handle from ever reporting that every probe has answered.
TEST(DefaultLocationClassifier, EveryProbeAnsweredOnceTheLateOnesAreIn) {
  foundation_testing::TempDir temp;
  std::vector<std::string> locations{"relative/Editor/Vorna"};
  for (int i = 0; i < 20000; ++i) locations.push_back((temp / "gone" / std::to_string(i)).string());
  availability::set_batch_limits(std::chrono::milliseconds(5), std::chrono::milliseconds(2000));
  const auto classified = default_location_classifier()(locations);
  availability::set_batch_limits(std::chrono::milliseconds(2000), std::chrono::milliseconds(2000));
  if (!classified.late) GTEST_SKIP() << "every probe answered within the short deadline";

  std::vector<LocationAvailability> statuses = classified.statuses;
  bool all_answered = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!all_answered && std::chrono::steady_clock::now() < give_up) {
    const LateAvailability late = classified.late();
    for (const auto& [position, status] : late.answers) statuses.at(position) = status;
    all_answered = late.all_answered;
    if (!all_answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(all_answered);
  EXPECT_EQ(statuses.front(), LocationAvailability::Unavailable);
  EXPECT_TRUE(std::all_of(statuses.begin() + 1, statuses.end(),
                          [](LocationAvailability status) { return status == LocationAvailability::Missing; }));
}

TEST_F(EditorList, ExcludedFoldersAreTheStringsOfData) {
  EXPECT_TRUE(excluded_editor_folders(config_).empty());
  for (const char* text : {"[]", R"({"data":"x"})", "{"}) {
    store("excludedEditorFolders", text);
    EXPECT_TRUE(excluded_editor_folders(config_).empty()) << text;
  }
  store("excludedEditorFolders", R"({"schema_version":"v1","data":["/a",3,"/b","/a"]})");
  EXPECT_EQ(excluded_editor_folders(config_), (std::set<std::string>{"/a", "/b"}));
}

}  // namespace
}  // namespace quarn_editors
