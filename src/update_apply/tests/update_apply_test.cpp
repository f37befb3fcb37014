#include "quarn_zeph/update_apply.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "quarn_proc/probe.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace fs = std::filesystem;
namespace ua = quarn_zeph::update_apply;
using namespace std::chrono_literals;

namespace {

class UpdateApply : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "bin");
    fs::create_directories(temp / "home");
    ::setenv("HOME", (temp / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
    ::setenv("PATH", ((temp / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    // A fake `flatpak` that records each call, one line per argument.
    program("flatpak", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (temp / "flatpak-calls").string() + "\"\n");
  }
  void program(const std::string& name, const std::string& script) {
    const fs::path path = temp / "bin" / name;
    std::ofstream(path) << script;
    fs::permissions(path, fs::perms(0755));
  }
  std::string calls(const std::string& name) const {
    const fs::path path = temp / name;
    return fs::exists(path) ? foundation_testing::read_file(path) : std::string();
  }
  // Waits up to five seconds for a file to appear.
  bool appears(const fs::path& path) const {
    for (int i = 0; i < 250 && !fs::exists(path); ++i) std::this_thread::sleep_for(20ms);
    return fs::exists(path);
  }
};

}  // namespace

TEST_F(UpdateApply, TheRelaunchScriptKeepsAQuotedLockPathAndIdOneWord) {
  const fs::path lock = temp / "it's here" / "SingletonLock";
  const std::string script = ua::flatpak_relaunch_script(lock, "com.vorna.It's");
  EXPECT_EQ(script, "i=0; while [ -L '" + (temp / "it'\\''s here").string() +
                        "/SingletonLock' ] && [ $i -lt 120 ]; do sleep 0.5; i=$((i+1)); done; exec flatpak run "
                        "'com.vorna.It'\\''s'");
  EXPECT_TRUE(foundation_testing::run_child({.argv = {"sh", "-n", "-c", script}}).exited_with(0));

  // With the lock link still there the script waits; once it is gone it runs
  // the application.
  fs::create_directories(lock.parent_path());
  fs::create_symlink("nowhere", lock);
  foundation_testing::BackgroundChild waiting({.argv = {"sh", "-c", script}});
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(calls("flatpak-calls"), "") << "ran while the lock was held";
  fs::remove(lock);
  ASSERT_TRUE(appears(temp / "flatpak-calls"));
  EXPECT_EQ(calls("flatpak-calls"), "run\ncom.vorna.It's\n");
}

TEST_F(UpdateApply, OutsideFlatpakNothingRuns) {
  program("flatpak-spawn", "#!/bin/sh\necho called > \"" + (temp / "spawned").string() + "\"\n");
  const auto outside = ua::flatpak_update_and_relaunch({temp / "bundle.flatpak"}, {temp / "no-flatpak-info"});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "not running in a Flatpak sandbox (no /.flatpak-info)");

  ::unsetenv("FLATPAK_ID");
  (void)temp.write_file("flatpak-info", "[Instance]\napp-path=/opt/apps/com.vorna.VornaQuarn\n");
  const auto custom = ua::flatpak_update_and_relaunch({temp / "bundle.flatpak"}, {temp / "flatpak-info"});
  ASSERT_FALSE(custom);
  EXPECT_EQ(custom.error().message, "this Flatpak is in a custom installation; update it with flatpak")
      << "the scope is judged before FLATPAK_ID";

  (void)temp.write_file("flatpak-info", "[Instance]\napp-path=/var/lib/flatpak/app/com.vorna.VornaQuarn/x\n");
  const auto no_id = ua::flatpak_update_and_relaunch({temp / "bundle.flatpak"}, {temp / "flatpak-info"});
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().message, "FLATPAK_ID is unset");
  EXPECT_FALSE(fs::exists(temp / "spawned"));
}

TEST_F(UpdateApply, TheBundleIsInstalledOnTheHostAndTheRelaunchWaitsForTheLock) {
  // The fake host runs what it is given here, and fails the install when the
  // case asks it to.
  program("flatpak-spawn", "#!/bin/sh\n[ \"$1\" = --host ] && shift\n"
                           "if [ \"$1\" = flatpak ]; then printf '%s\\n' \"$@\" > \"" +
                               (temp / "install-call").string() +
                               "\"; [ -e \"" + (temp / "fail").string() +
                               "\" ] && { echo '  no space left ' >&2; exit 3; }; exit 0; fi\nexec \"$@\"\n");
  ::setenv("FLATPAK_ID", "com.vorna.VornaQuarn", 1);
  (void)temp.write_file("flatpak-info",
                        "app-path=" + (temp / "home").string() + "/.local/share/flatpak/app/com.vorna.VornaQuarn/f\n");
  const fs::path bundle = temp.write_file("bundle.flatpak", "bundle");

  (void)temp.write_file("fail", "");
  const auto failed = ua::flatpak_update_and_relaunch({bundle}, {temp / "flatpak-info"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "flatpak couldn't install the update (exit status: 3): no space left");
  EXPECT_TRUE(fs::exists(bundle)) << "a failed install keeps the bundle";
  fs::remove(temp / "fail");

  ASSERT_TRUE(ua::flatpak_update_and_relaunch({bundle}, {temp / "flatpak-info"}));
  EXPECT_EQ(calls("install-call"), "flatpak\ninstall\n--user\n--noninteractive\n--assumeyes\n--reinstall\n--bundle\n" +
                                       bundle.string() + "\n");
  EXPECT_FALSE(fs::exists(bundle));
  ASSERT_TRUE(appears(temp / "flatpak-calls")) << "no lock link: the relaunch runs at once";
  EXPECT_EQ(calls("flatpak-calls"), "run\ncom.vorna.VornaQuarn\n");
}

TEST(StartInNewSession, TheChildLeadsASessionOfItsOwn) {
  const auto session_of_child = [](bool new_session) {
    quarn_proc::Command command("sh");
    command.args({"-c", "cut -d' ' -f6 /proc/$$/stat; echo $$"});
    if (new_session) ua::start_in_new_session(command);
    const auto outcome = quarn_proc::run_with_timeout(command, quarn_proc::default_deadline());
    std::istringstream lines(outcome.output.standard_output);
    long session = 0, pid = 0;
    lines >> session >> pid;
    return std::pair{session, pid};
  };
  const auto [session, pid] = session_of_child(true);
  EXPECT_EQ(session, pid);
  EXPECT_EQ(session_of_child(false).first, static_cast<long>(::getsid(0)));
}

TEST(UpdateErrors, WrapTheErrorWithItsContextAndNothingWithoutOne) {
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  EXPECT_FALSE(ua::staging_dir_error(std::nullopt, "/s"));
  EXPECT_FALSE(ua::mark_executable_error(std::nullopt, "/s/x"));
  EXPECT_EQ(ua::staging_dir_error(denied, "/s")->text(),
            "couldn't create the update staging directory /s: " + denied.message());
  EXPECT_EQ(ua::mark_executable_error(denied, "/s/x")->text(), "couldn't mark /s/x executable: " + denied.message());
}
