#include "quarn_installs/editor_desktop_entry.hpp"

#include "quarn_installs/desktop_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "test_support.hpp"

namespace quarn_installs::install_exec {
namespace {

std::string png(std::uint32_t width, std::uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  }
  return bytes + std::string("\x08\x06\0\0\0", 5);
}

TEST(DesktopEntry, DataFolderFromTheEnvironment) {
  ::setenv("XDG_DATA_HOME", "   ", 1);
  ::setenv("HOME", " /home/u ", 1);
  EXPECT_EQ(editor_data_home(), std::filesystem::path("/home/u/.local/share"));
  ::setenv("XDG_DATA_HOME", " /data ", 1);
  EXPECT_EQ(editor_data_home(), std::filesystem::path("/data"));
  ::setenv("XDG_DATA_HOME", "\xff", 1);
  EXPECT_EQ(editor_data_home(), std::filesystem::path("/home/u/.local/share"));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(editor_data_home(), std::nullopt);
}

TEST(DesktopEntry, DataHomeFromTwoValues) {
  using V = std::optional<std::string_view>;
  const struct {
    V data;
    V home;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"relative/data", "/home/u", "relative/data"},
      {"\u00a0/data\t", "/home/u", "/data"},
      {"", " /home/u\n", "/home/u/.local/share"},
      {std::nullopt, "\xff", std::nullopt},
      {" ", "  ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(data_home_from(c.data, c.home), c.expected) << c.data.value_or("-");
}

TEST(DesktopEntry, IconSizeFolders) {
  EXPECT_EQ(icon_size_folder(png(48, 48)), "48x48");
  EXPECT_EQ(icon_size_folder(png(512, 512)), "512x512");
  EXPECT_EQ(icon_size_folder(png(100, 100)), "256x256");
  EXPECT_EQ(icon_size_folder(png(48, 32)), "256x256");
  EXPECT_EQ(icon_size_folder(png(0, 0)), "256x256");
  EXPECT_EQ(icon_size_folder("\xff\xd8\xff\xe0 a jpeg file with enough bytes"), "256x256");
  EXPECT_EQ(icon_size_folder(png(48, 48).substr(0, 23)), "256x256");
}

TEST(DesktopEntry, ExecValuesAreQuotedThenEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/app/vornaquarn", "\"/opt/app/vornaquarn\""},
      {"/opt/my app/vq", "\"/opt/my app/vq\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a$b", "\"/a\\\\$b\""},
      {"/a%b", "\"/a%%b\""},
      {"/a\"b`c", "\"/a\\\\\"b\\\\`c\""},
  };
  for (const auto& [launcher, value] : cases) EXPECT_EQ(desktop_exec_value(launcher), value) << launcher;
}

class DesktopEntryFiles : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    ::setenv("APPIMAGE", "/opt/Vorna Quarn/vornaquarn.AppImage", 1);
    // A stand-in cache program that notes each run.
    temp.write_file("bin/gtk-update-icon-cache", "#!/bin/sh\necho \"$@\" >> \"" + (temp / "cache-runs").string() + "\"\n");
    ::chmod((temp / "bin/gtk-update-icon-cache").c_str(), 0755);
    ::setenv("PATH", ((temp / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  std::filesystem::path editor() const { return temp / "editors/6000.0.1f1"; }
  void give_icon(const std::string& bytes) { temp.write_file("editors/6000.0.1f1/Editor/Data/Resources/LargeVornaAppIcon.png", bytes); }
  std::filesystem::path theme() const { return temp / "data/icons/hicolor"; }
  std::filesystem::path icon(const std::string& size) const {
    return theme() / size / "apps/vornaquarn-vorna-editor.png";
  }
  std::filesystem::path entry() const { return temp / "data/applications/vornaquarn-vorna-editor.desktop"; }
  int cache_runs() const {
    if (!std::filesystem::exists(temp / "cache-runs")) return 0;
    const std::string text = foundation_testing::read_file(temp / "cache-runs");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(DesktopEntryFiles, TheEntryAndIconAreWrittenAndTheEntryIsValid) {
  give_icon(png(48, 48));
  write_desktop_entry(editor());
  EXPECT_EQ(foundation_testing::read_file(entry()),
            "[Desktop Entry]\nType=Application\nName=Vorna Editor\nComment=Vorna Editor (managed by Vorna Quarn)\n"
            "Icon=vornaquarn-vorna-editor\nExec=\"/opt/Vorna Quarn/vornaquarn.AppImage\"\nTerminal=false\n"
            "Categories=Development;\nStartupWMClass=Vorna\n");
  EXPECT_EQ(foundation_testing::read_file(icon("48x48")), png(48, 48));
  auto validated = foundation_testing::run_child({.argv = {"desktop-file-validate", entry().string()}});
  EXPECT_TRUE(validated.exited_with(0)) << validated.out << validated.err;
  EXPECT_TRUE(validated.out.empty()) << validated.out;
  // No theme cache yet: nothing is run.
  EXPECT_EQ(cache_runs(), 0);
}

TEST_F(DesktopEntryFiles, ANewIconSizeReplacesTheOldAndTheCacheIsRefreshedOnlyWhenNeeded) {
  give_icon(png(256, 256));
  write_desktop_entry(editor());
  ASSERT_TRUE(std::filesystem::exists(icon("256x256")));
  temp.write_file("data/icons/hicolor/icon-theme.cache", "cache naming vornaquarn-vorna-editor");

  give_icon(png(128, 128));
  write_desktop_entry(editor());
  EXPECT_FALSE(std::filesystem::exists(icon("256x256")));
  EXPECT_TRUE(std::filesystem::exists(icon("128x128")));
  EXPECT_EQ(cache_runs(), 1);
  EXPECT_EQ(foundation_testing::read_file(temp / "cache-runs"), "-f -t -q " + theme().string() + "\n");

  // Nothing changed and the cache knows the icon: no work at all.
  const auto entry_time = std::filesystem::last_write_time(entry());
  write_desktop_entry(editor());
  EXPECT_EQ(cache_runs(), 1);
  EXPECT_EQ(std::filesystem::last_write_time(entry()), entry_time);

  // A cache rebuilt without the icon's name is refreshed once more.
  temp.write_file("data/icons/hicolor/icon-theme.cache", "other icons");
  write_desktop_entry(editor());
  EXPECT_EQ(cache_runs(), 2);
}

TEST_F(DesktopEntryFiles, AMissingOrEmptyIconStillGivesTheEntry) {
  write_desktop_entry(editor());
  EXPECT_TRUE(installs_test::logged("editor desktop icon: could not read "));
  EXPECT_TRUE(std::filesystem::exists(entry()));
  std::filesystem::remove(entry());
  give_icon("");
  write_desktop_entry(editor());
  EXPECT_TRUE(installs_test::logged("editor desktop icon: the Editor's icon is empty"));
  EXPECT_TRUE(std::filesystem::exists(entry()));
}

TEST_F(DesktopEntryFiles, ALauncherWithAControlCharacterWritesNoEntry) {
  give_icon(png(48, 48));
  ::setenv("APPIMAGE", "/opt/vq\x01", 1);
  write_desktop_entry(editor());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_TRUE(std::filesystem::exists(icon("48x48")));
  EXPECT_TRUE(installs_test::logged("editor desktop entry: exec path contains a control character \u2014 skipped"));
}

TEST_F(DesktopEntryFiles, TheLauncherComesFromPathWhenAppImageIsBlank) {
  ::setenv("APPIMAGE", "   ", 1);
  temp.write_file("bin/vornaquarn", "#!/bin/sh\n");
  ::chmod((temp / "bin/vornaquarn").c_str(), 0755);
  EXPECT_EQ(desktop_launcher(), (temp / "bin/vornaquarn").string());
  ::chmod((temp / "bin/vornaquarn").c_str(), 0644);
  EXPECT_NE(desktop_launcher(), (temp / "bin/vornaquarn").string());
}

TEST_F(DesktopEntryFiles, RemovalTakesTheEntryAndEveryIconSize) {
  give_icon(png(48, 48));
  write_desktop_entry(editor());
  temp.write_file("data/icons/hicolor/64x64/apps/vornaquarn-vorna-editor.png", "x");
  temp.write_file("data/icons/hicolor/64x64/apps/other.png", "x");
  temp.write_file("data/icons/hicolor/icon-theme.cache", "c");
  remove_editor_desktop_entry();
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_FALSE(std::filesystem::exists(icon("48x48")));
  EXPECT_FALSE(std::filesystem::exists(icon("64x64")));
  EXPECT_TRUE(std::filesystem::exists(theme() / "64x64/apps/other.png"));
  EXPECT_EQ(cache_runs(), 1);
  // Nothing left to remove: no refresh.
  remove_editor_desktop_entry();
  EXPECT_EQ(cache_runs(), 1);
}

// Each file that cannot be written is one log line; the rest of the work
// goes on.
TEST_F(DesktopEntryFiles, AFileThatCannotBeWrittenIsLoggedAndTheRestGoesOn) {
  give_icon(png(256, 256));
  write_desktop_entry(editor());
  temp.write_file("data/icons/hicolor/icon-theme.cache", "other icons");
  std::filesystem::remove(entry());
  // A file where the new size folder goes: the icon cannot be installed, so
  // the old size stays and nothing is refreshed; the entry is still written.
  temp.write_file("data/icons/hicolor/48x48", "in the way");
  give_icon(png(48, 48));
  write_desktop_entry(editor());
  EXPECT_TRUE(installs_test::logged("editor desktop icon: could not install: "));
  EXPECT_TRUE(std::filesystem::exists(icon("256x256")));
  EXPECT_EQ(cache_runs(), 0);
  EXPECT_TRUE(std::filesystem::exists(entry()));

  // A file where the applications folder goes: the entry cannot be written.
  std::filesystem::remove_all(temp / "data/applications");
  temp.write_file("data/applications", "in the way");
  write_desktop_entry(editor());
  EXPECT_TRUE(installs_test::logged("editor desktop entry: could not write: "));
}

TEST_F(DesktopEntryFiles, WithoutADataFolderNothingIsWritten) {
  give_icon(png(48, 48));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  write_desktop_entry(editor());
  EXPECT_TRUE(installs_test::logged("editor desktop entry: no XDG_DATA_HOME or HOME \u2014 skipped"));
  EXPECT_FALSE(std::filesystem::exists(temp / "data"));
}

// A cache program that never ends is stopped at its deadline.
TEST_F(DesktopEntryFiles, AHangingCacheProgramIsStoppedAtItsDeadline) {
  temp.write_file("bin/gtk-update-icon-cache", "#!/bin/sh\nexec sleep 60\n");
  temp.write_file("data/icons/hicolor/icon-theme.cache", "c");
  const auto started = std::chrono::steady_clock::now();
  refresh_icon_theme(theme(), std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace quarn_installs::install_exec
