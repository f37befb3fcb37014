#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn_zeph/environment.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(unset)";
}

}  // namespace

// Each case runs in a process of its own, so the once-per-process scrub sees
// exactly this environment.
TEST(FixXdgDataDirs, DropsAForeignAppImagesVariablesFromTheProgramsOwnEnvironment) {
  ::setenv("APPIMAGE", "/opt/other/Other.AppImage", 1);
  ::setenv("APPDIR", "/tmp/.mount_Other1", 1);
  ::setenv("OWD", "/home/someone", 1);
  ::setenv("XDG_DATA_DIRS", "/tmp/.mount_Other1/usr/share:/usr/local/share:/usr/share", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  quarn_zeph::main::fix_xdg_data_dirs();
  EXPECT_EQ(env("APPIMAGE"), "(unset)");
  EXPECT_EQ(env("APPDIR"), "(unset)");
  EXPECT_EQ(env("OWD"), "(unset)");
  EXPECT_EQ(env("GSETTINGS_BACKEND"), "(unset)");
  EXPECT_EQ(env("XDG_DATA_DIRS"), "/usr/local/share:/usr/share");
}

TEST(FixXdgDataDirs, LeavesAnOrdinaryEnvironmentAlone) {
  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
  ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
  ::setenv("GSETTINGS_BACKEND", "dconf", 1);
  quarn_zeph::main::fix_xdg_data_dirs();
  EXPECT_EQ(env("XDG_DATA_DIRS"), "/usr/local/share:/usr/share");
  EXPECT_EQ(env("GSETTINGS_BACKEND"), "dconf");
}
