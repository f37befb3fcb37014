#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "quarn_installs/desktop_entry.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

namespace fs = std::filesystem;
using Request = VersionDesktopEntryRequest;

std::string id(std::string_view version) {
  return std::string(kVersionedEntryPrefix) + std::string(version);
}

TEST(VersionedEntryId, FromTheVersionText) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"2022.3.10f1-x86_64", id("2022.3.10f1")},
      {"2022.3.10f1-arm64", id("2022.3.10f1")},
      {"my build-x86_64", id("my-build-x86_64")},
      {"2022.3.10f1-X86_64", id("2022.3.10f1-X86_64")},
      {" \t6000.0.1f1\u2003\n", id("6000.0.1f1")},
      {"6000.0/1f1", id("6000.0-1f1")},
      {"caf\u00e9", id("caf-")},
      {"a\U0001F600b\xff", id("a-b-")},
      {"6000.0.1f1_custom.2", id("6000.0.1f1_custom.2")},
      {"  \u3000 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [version, expected] : cases) EXPECT_EQ(versioned_desktop_entry_id(version), expected) << version;
  EXPECT_EQ(versioned_desktop_entry_path("/d", "6000.0.1f1"),
            fs::path("/d/applications/vornaquarn-vorna-editor-6000.0.1f1.desktop"));
  EXPECT_EQ(versioned_desktop_entry_path("/d", " "), std::nullopt);
}

std::string content_for(const std::string& executable_exec, const std::string& try_exec, const std::string& version) {
  return "[Desktop Entry]\nType=Application\nName=Vorna Editor " + version + "\nComment=Vorna Editor " + version +
         " (managed by Vorna Quarn)\nIcon=vornaquarn-vorna-editor\nExec=" + executable_exec + "\nTryExec=" + try_exec +
         "\nX-VornaQuarn-Entry-Format=2\nTerminal=false\nCategories=Development;\nNoDisplay=true\n"
         "StartupWMClass=Vorna-" +
         version + "\n";
}

class VersionedEntries : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    ::setenv("XDG_DATA_HOME", data().c_str(), 1);
    ::setenv("APPIMAGE", "/opt/quarn/vornaquarn.AppImage", 1);
    temp.write_file("bin/gtk-update-icon-cache", "#!/bin/sh\nexit 0\n");
    ::chmod((temp / "bin/gtk-update-icon-cache").c_str(), 0755);
    ::setenv("PATH", ((temp / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  fs::path data() const { return temp / "data"; }
  fs::path apps() const { return data() / "applications"; }
  fs::path entry(std::string_view version) const { return apps() / (id(version) + ".desktop"); }
  fs::path shared_entry() const { return apps() / "vornaquarn-vorna-editor.desktop"; }
  fs::path icon() const { return data() / "icons/hicolor/256x256/apps/vornaquarn-vorna-editor.png"; }
  // An editor folder with a program of some bytes and, when asked, its icon.
  fs::path editor(const std::string& folder, bool with_icon = false) const {
    const fs::path program = temp.write_file(folder + "/Editor/Vorna", "#!/bin/sh\n");
    if (with_icon) temp.write_file(folder + "/Editor/Data/Resources/LargeVornaAppIcon.png", "icon of " + folder);
    return program;
  }
  std::string text_of(const fs::path& path) const { return foundation_testing::read_file(path); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (!fs::exists(apps())) return names;
    for (const auto& item : fs::directory_iterator(apps())) names.push_back(item.path().filename().string());
    std::ranges::sort(names);
    return names;
  }
};

// Quoting for the command line, then the desktop's string escape on top.
TEST_F(VersionedEntries, TheEntryQuotesTheExecutableAndPassesTheValidator) {
  const struct {
    std::string executable;
    std::string exec;
    std::string try_exec;
  } cases[] = {
      {"/opt/ed/Vorna", "\"/opt/ed/Vorna\"", "/opt/ed/Vorna"},
      {"/opt/my ed/Vorna", "\"/opt/my ed/Vorna\"", "/opt/my ed/Vorna"},
      {"/opt/50%/Vorna", "\"/opt/50%%/Vorna\"", "/opt/50%/Vorna"},
      {"/opt/$ed/Vorna", "\"/opt/\\\\$ed/Vorna\"", "/opt/$ed/Vorna"},
      {"/opt/a\\b/Vorna", "\"/opt/a\\\\\\\\b/Vorna\"", "/opt/a\\\\b/Vorna"},
      {"/opt/\u00e9d/Vorna", "\"/opt/\u00e9d/Vorna\"", "/opt/\u00e9d/Vorna"},
  };
  ::umask(0022);
  for (const auto& c : cases) {
    write_versioned_desktop_entry(data(), c.executable, "6000.0.1f1");
    ASSERT_TRUE(fs::exists(entry("6000.0.1f1"))) << c.executable;
    EXPECT_EQ(text_of(entry("6000.0.1f1")), content_for(c.exec, c.try_exec, "6000.0.1f1")) << c.executable;
    auto validated = foundation_testing::run_child({.argv = {"desktop-file-validate", entry("6000.0.1f1").string()}});
    EXPECT_TRUE(validated.exited_with(0)) << c.executable << ": " << validated.out << validated.err;
    EXPECT_EQ(validated.out, "") << c.executable;
  }
  struct stat info {};
  ASSERT_EQ(::stat(entry("6000.0.1f1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~0022u);
}

TEST_F(VersionedEntries, ExecutablesThatGetNoEntry) {
  const fs::path empty = temp.write_file("empty/Editor/Vorna", "");
  const std::pair<std::string, bool> cases[] = {
      {"/opt/ed\n/Vorna", false},
      {"/opt/ed\u0085/Vorna", false},
      {"/opt/ed\x7f/Vorna", false},
      {empty.string(), false},
      // A missing program still gets its entry: TryExec hides it meanwhile.
      {(temp / "missing/Editor/Vorna").string(), true},
  };
  for (const auto& [executable, written] : cases) {
    write_versioned_desktop_entry(data(), executable, "6000.0.1f1");
    EXPECT_EQ(fs::exists(entry("6000.0.1f1")), written) << executable;
  }
  write_versioned_desktop_entry(data(), "/opt/ed/Vorna", " ");
  EXPECT_EQ(entries(), std::vector<std::string>{id("6000.0.1f1") + ".desktop"});
}

TEST_F(VersionedEntries, AnUnchangedEntryIsNotWrittenAgainAndAReplacedOneKeepsItsMode) {
  write_versioned_desktop_entry(data(), "/opt/ed/Vorna", "6000.0.1f1");
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(entry("6000.0.1f1"), old_time);
  write_versioned_desktop_entry(data(), "/opt/ed/Vorna", "6000.0.1f1");
  EXPECT_EQ(fs::last_write_time(entry("6000.0.1f1")), old_time);

  // The same lines without the final line feed are different content.
  std::string content = text_of(entry("6000.0.1f1"));
  content.pop_back();
  temp.write_file("data/applications/" + id("6000.0.1f1") + ".desktop", content);
  ::chmod(entry("6000.0.1f1").c_str(), 0600);
  write_versioned_desktop_entry(data(), "/opt/ed/Vorna", "6000.0.1f1");
  EXPECT_EQ(text_of(entry("6000.0.1f1")), content + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(entry("6000.0.1f1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(VersionedEntries, EnsureWritesBothEntriesAndDropsTheLegacyLink) {
  const fs::path program = editor("editors/6000.0.1f1", /*with_icon=*/true);
  const fs::path link = program.parent_path() / id("6000.0.1f1");
  fs::create_symlink(program, link);
  ensure_editor_desktop_entry(program, "6000.0.1f1-x86_64");
  EXPECT_EQ(text_of(entry("6000.0.1f1")), content_for("\"" + program.string() + "\"", program.string(), "6000.0.1f1"));
  EXPECT_TRUE(fs::exists(shared_entry()));
  EXPECT_EQ(text_of(icon()), "icon of editors/6000.0.1f1");
  EXPECT_FALSE(fs::is_symlink(link));

  // A blank version touches nothing at all.
  fs::remove(shared_entry());
  fs::create_symlink(program, link);
  ensure_editor_desktop_entry(program, " \t");
  EXPECT_FALSE(fs::exists(shared_entry()));
  EXPECT_TRUE(fs::is_symlink(link));

  // Without a data home the legacy link still goes.
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  fs::remove(entry("6000.0.1f1"));
  ensure_editor_desktop_entry(program, "6000.0.1f1");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(entry("6000.0.1f1")));
}

TEST_F(VersionedEntries, RemovalTakesEveryEntryThatStartsTheExecutable) {
  const std::string program = "/opt/a\\b/Editor/Vorna";
  const std::string doubled = "/opt/a\\\\b/Editor/Vorna";
  const std::string marker = "X-VornaQuarn-Entry-Format=2\n";
  const struct {
    std::string name;
    std::string content;
    bool removed;
  } cases[] = {
      {id("6000.0.1f1") + ".desktop", "[Desktop Entry]\nTryExec=/elsewhere\n", true},
      {id("old-format") + ".desktop", "[Desktop Entry]\r\nTryExec=" + program + "\r\n", true},
      {id("current") + ".desktop", "[Desktop Entry]\n" + marker + "TryExec=" + doubled + "\n", true},
      {id("current-single") + ".desktop", "[Desktop Entry]\n" + marker + "TryExec=" + program + "\n", false},
      {id("old-doubled") + ".desktop", "[Desktop Entry]\nTryExec=" + doubled + "\n", false},
      {id("other-editor") + ".desktop", "[Desktop Entry]\n" + marker + "TryExec=/opt/other/Vorna\n", false},
      {"vornaquarn-vorna-editor.desktop", "[Desktop Entry]\nTryExec=" + program + "\n", false},
      {id("backup") + ".desktop.bak", "[Desktop Entry]\nTryExec=" + program + "\n", false},
  };
  for (const auto& c : cases) temp.write_file("data/applications/" + c.name, c.content);
  remove_editor_desktop_entries("6000.0.1f1", fs::path(program));
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(apps() / c.name), c.removed) << c.name;

  // Without an executable only the version's own entry goes.
  temp.write_file("data/applications/" + id("6000.0.1f1") + ".desktop", "[Desktop Entry]\n");
  remove_editor_desktop_entries("6000.0.1f1-arm64", std::nullopt);
  EXPECT_FALSE(fs::exists(entry("6000.0.1f1")));
  EXPECT_TRUE(fs::exists(entry("other-editor")));
}

// A named pipe in the applications folder must not hold the install or
// the editor launch: it is no entry of ours and is never opened for a read
// that waits.
TEST_F(VersionedEntries, APipeInTheApplicationsFolderBlocksNothing) {
  fs::create_directories(apps());
  ASSERT_EQ(::mkfifo(entry("other").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(entry("6000.0.1f1").c_str(), 0644), 0);
  remove_editor_desktop_entries("6000.0.2f1", fs::path("/opt/ed/Vorna"));
  EXPECT_TRUE(fs::is_fifo(entry("other")));
  write_versioned_desktop_entry(data(), "/opt/ed/Vorna", "6000.0.1f1");
  EXPECT_EQ(text_of(entry("6000.0.1f1")), content_for("\"/opt/ed/Vorna\"", "/opt/ed/Vorna", "6000.0.1f1"));
}

TEST_F(VersionedEntries, OnlyALegacyLinkThatIsTheExecutableIsDeleted) {
  const fs::path program = editor("ed");
  const fs::path folder = program.parent_path();
  const fs::path link = folder / id("6000.0.1f1");
  temp.write_file("other/Vorna", "x");
  const struct {
    std::string what;
    std::function<void()> make;
    bool removed;
  } cases[] = {
      {"a link to the executable", [&] { fs::create_symlink(program, link); }, true},
      {"a link spelled with . and //", [&] { fs::create_symlink(folder.string() + "/.//Vorna", link); }, true},
      {"a second name", [&] { fs::create_hard_link(program, link); }, true},
      {"a relative link", [&] { fs::create_symlink("Vorna", link); }, false},
      {"a link elsewhere", [&] { fs::create_symlink(temp / "other/Vorna", link); }, false},
      {"an unrelated file", [&] { temp.write_file("ed/Editor/" + id("6000.0.1f1"), "#!/bin/sh\n"); }, false},
      {"a folder", [&] { fs::create_directory(link); }, false},
  };
  for (const auto& c : cases) {
    c.make();
    remove_legacy_launcher_link(program, "6000.0.1f1-arm64");
    EXPECT_EQ(!fs::exists(fs::symlink_status(link)), c.removed) << c.what;
    fs::remove(link);
  }
  EXPECT_TRUE(fs::exists(program));
}

// Waits until the process runs `program` (the fork is not yet the program).
bool runs(int pid, const fs::path& program) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The kernel records a program started through a second name under that
// name, so such a link is in use while the program runs. One started
// through a symbolic link is recorded under the link's target: that link can
// go at once, and the running program does not notice.
TEST_F(VersionedEntries, ALegacyLinkStaysWhileAProgramRunsThroughIt) {
  const fs::path program = temp / "ed/Editor/Vorna";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  const fs::path link = program.parent_path() / id("6000.0.1f1");
  fs::create_hard_link(program, link);
  {
    foundation_testing::BackgroundChild running({.argv = {link.string(), "30"}});
    ASSERT_TRUE(runs(running.pid(), link));
    remove_legacy_launcher_link(program, "6000.0.1f1");
    EXPECT_TRUE(fs::exists(link));
    running.signal(SIGKILL);
    running.wait(std::chrono::seconds(10));
  }
  remove_legacy_launcher_link(program, "6000.0.1f1");
  EXPECT_FALSE(fs::exists(link));

  fs::create_symlink(program, link);
  foundation_testing::BackgroundChild through_symlink({.argv = {link.string(), "30"}});
  ASSERT_TRUE(runs(through_symlink.pid(), program));
  remove_legacy_launcher_link(program, "6000.0.1f1");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(through_symlink.running());
}

TEST_F(VersionedEntries, ReconciliationGivesEachIdOneOwnerAndDeletesStaleEntries) {
  const fs::path b = editor("b", /*with_icon=*/true);
  const fs::path a = editor("a", /*with_icon=*/true);
  const fs::path unlisted = editor("unlisted");
  const fs::path empty = temp.write_file("empty/Editor/Vorna", "");
  fs::create_symlink(a, a.parent_path() / id("2022.3.10f1"));
  for (const std::string& name :
       {id("stale") + ".desktop", id("6000.0.2f1") + ".desktop", id("9.9.9f1") + ".desktop", id("7.7.7f1") + ".desktop",
        std::string("other.desktop"), id("kept") + ".desktop.bak"}) {
    temp.write_file("data/applications/" + name, "[Desktop Entry]\n");
  }
  sync_editor_desktop_entries({{"2022.3.10f1-x86_64", b.string()},
                               {"2022.3.10f1-arm64", a.string()},
                               {"6000.0.2f1", unlisted.string()},
                               {"9.9.9f1", "/opt/bad\n/Vorna"},
                               {"7.7.7f1", empty.string()},
                               {"6000.0.3f1", (temp / "gone/Editor/Vorna").string()}},
                              {unlisted.string()});
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"other.desktop", id("2022.3.10f1") + ".desktop", id("6000.0.3f1") + ".desktop",
                                      id("kept") + ".desktop.bak", "vornaquarn-vorna-editor.desktop"}));
  EXPECT_EQ(text_of(entry("2022.3.10f1")), content_for("\"" + a.string() + "\"", a.string(), "2022.3.10f1"));
  // The launcher entry and icon belong to the smallest executable text.
  EXPECT_EQ(text_of(icon()), "icon of a");
  EXPECT_FALSE(fs::exists(fs::symlink_status(a.parent_path() / id("2022.3.10f1"))));
}

TEST_F(VersionedEntries, WithoutAUsableEditorTheLauncherEntryGoesToo) {
  const fs::path empty = temp.write_file("empty/Editor/Vorna", "");
  for (const std::vector<EditorEntry>& editors :
       {std::vector<EditorEntry>{}, std::vector<EditorEntry>{{"6000.0.1f1", empty.string()}}}) {
    temp.write_file("data/applications/vornaquarn-vorna-editor.desktop", "[Desktop Entry]\n");
    temp.write_file("data/applications/" + id("6000.0.1f1") + ".desktop", "[Desktop Entry]\n");
    temp.write_file("data/icons/hicolor/256x256/apps/vornaquarn-vorna-editor.png", "icon");
    sync_editor_desktop_entries(editors, {});
    EXPECT_EQ(entries(), std::vector<std::string>{}) << editors.size();
    EXPECT_FALSE(fs::exists(icon()));
  }
  // A missing program keeps the launcher entry: it may be on a drive that
  // is not mounted.
  temp.write_file("data/applications/vornaquarn-vorna-editor.desktop", "[Desktop Entry]\n");
  sync_editor_desktop_entries({{"6000.0.1f1", (temp / "gone/Editor/Vorna").string()}}, {});
  EXPECT_TRUE(fs::exists(shared_entry()));

  // Without a data home nothing is touched.
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  sync_editor_desktop_entries({}, {});
  EXPECT_TRUE(fs::exists(shared_entry()));
}

// Runs in a child of its own: the once guard lives as long as the process.
TEST(VersionedEntriesChild, ReconcileFromFourThreads) {
  const char* home = std::getenv("QUARN_DESKTOP_CHILD_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as a child of the reconciliation tests";
  installs_test::set_up(home);
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      if (sync_editor_desktop_entries_once({{"600" + std::to_string(i) + ".0.1f1", "/opt/ed/Vorna"}}, {})) ++ran;
    });
  }
  for (auto& thread : threads) thread.join();
  const bool later = sync_editor_desktop_entries_once({{"7000.0.1f1", "/opt/ed/Vorna"}}, {});
  std::printf("ran=%d later=%d\n", ran.load(), later ? 1 : 0);
}

TEST_F(VersionedEntries, TheReconciliationRunsOncePerProcess) {
  auto result = foundation_testing::run_child(
      {.argv = {foundation_testing::self_executable(), "--gtest_filter=VersionedEntriesChild.ReconcileFromFourThreads"},
       .environment = std::vector<std::string>{"QUARN_DESKTOP_CHILD_HOME=" + temp.path().string(),
                                               "XDG_DATA_HOME=" + data().string(), "APPIMAGE=/opt/q/vq.AppImage",
                                               "PATH=" + (temp / "bin").string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("ran=1 later=0"), std::string::npos) << result.out;
  // Exactly one of the four lists was applied.
  const auto names = entries();
  EXPECT_EQ(std::ranges::count_if(names, [](const std::string& name) { return name.starts_with(id("600")); }), 1);
  EXPECT_EQ(std::ranges::count_if(names, [](const std::string& name) { return name.starts_with(id("700")); }), 0);
}

TEST_F(VersionedEntries, EachRequestMakesItsOneCall) {
  const fs::path program = editor("ed");
  const fs::path link = program.parent_path() / id("6000.0.1f1");
  version_desktop_entry_provider({Request::Ensure{program, "6000.0.1f1"}});
  EXPECT_TRUE(fs::exists(entry("6000.0.1f1")));

  fs::create_symlink(program, link);
  version_desktop_entry_provider({Request::DropLegacyLink{program, "6000.0.1f1"}});
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(entry("6000.0.1f1")));

  // Another version's entry for the same program goes only when the
  // program is named.
  write_versioned_desktop_entry(data(), program.string(), "6000.0.2f1");
  version_desktop_entry_provider({Request::Remove{std::nullopt, "6000.0.1f1"}});
  EXPECT_FALSE(fs::exists(entry("6000.0.1f1")));
  EXPECT_TRUE(fs::exists(entry("6000.0.2f1")));
  version_desktop_entry_provider({Request::Remove{program, "6000.0.1f1"}});
  EXPECT_FALSE(fs::exists(entry("6000.0.2f1")));
}

}  // namespace
}  // namespace quarn_installs
