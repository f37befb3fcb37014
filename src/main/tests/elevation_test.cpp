#include "quarn_zeph/elevation.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_proc/flatpak.hpp"

namespace fs = std::filesystem;
using quarn_zeph::main::ElevationErrorKind;
using quarn_zeph::main::ElevationSettings;

namespace {

constexpr uid_t kNobody = 65534;

// A fake pkexec that records its arguments and answers with the exit code
// and error text the case wrote beside it.
const char* kFakePkexec =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$dir/record/arguments\"\n"
    "cat \"$dir/stderr\" >&2\n"
    "exit $(cat \"$dir/exit\")\n";

class Elevation : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::permissions(temp.path(), fs::perms(0755));
    fs::create_directories(temp / "record");
    fs::permissions(temp / "record", fs::perms(0777));
    settings.candidates = {};
    settings.sandbox_candidate = temp / "app" / "bin" / "pkexec";
    quarn_proc::set_flatpak_info_path(temp / "flatpak-info");
  }
  fs::path executable(std::string_view name, std::string_view content, unsigned mode = 0755) {
    const fs::path path = temp.write_file(name, content);
    fs::permissions(path, fs::perms(mode));
    return path;
  }
  // The answer of the fake pkexec.
  void answer(int code, std::string_view error_text) {
    (void)temp.write_file("stderr", error_text);
    (void)temp.write_file("exit", std::to_string(code));
  }
  ElevationSettings settings;
};

// Runs `body` in a child that dropped to uid and gid 65534 and returns what
// it wrote to the pipe.
std::string as_nobody(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string text;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      text = "could not drop privileges";
    else
      text = body();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

std::string describe(const std::expected<quarn_zeph::main::ElevationOutcome, quarn_zeph::main::ElevationError>& r) {
  if (r) return r->cancelled ? "cancelled" : "success";
  return r.error().message;
}

}  // namespace

TEST_F(Elevation, TrustNeedsARootOwnedExecutableThatOnlyItsOwnerMayChange) {
  struct Case {
    const char* name;
    unsigned mode;
    uid_t owner;
    bool trusted;
  };
  const Case cases[] = {
      {"good", 0755, 0, true},         {"owner-only", 0700, 0, true},   {"user-owned", 0755, kNobody, false},
      {"group-writable", 0775, 0, false}, {"other-writable", 0757, 0, false}, {"not-executable", 0644, 0, false},
  };
  for (const Case& c : cases) {
    const fs::path path = executable(c.name, "#!/bin/sh\n", c.mode);
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    EXPECT_EQ(quarn_zeph::main::is_trusted_pkexec(path, settings), c.trusted) << c.name;
  }
  fs::create_symlink(temp / "good", temp / "link-to-good");
  fs::create_symlink(temp / "user-owned", temp / "link-to-user-owned");
  fs::create_directories(temp / "folder");
  EXPECT_TRUE(quarn_zeph::main::is_trusted_pkexec(temp / "link-to-good", settings)) << "links are followed";
  EXPECT_FALSE(quarn_zeph::main::is_trusted_pkexec(temp / "link-to-user-owned", settings));
  EXPECT_FALSE(quarn_zeph::main::is_trusted_pkexec(temp / "folder", settings));
  EXPECT_FALSE(quarn_zeph::main::is_trusted_pkexec(temp / "missing", settings));

  // The sandbox's own pkexec is not owned by root inside the sandbox.
  const fs::path sandbox = executable("app/bin/pkexec", "#!/bin/sh\n", 0777);
  ASSERT_EQ(::chown(sandbox.c_str(), kNobody, kNobody), 0);
  EXPECT_TRUE(quarn_zeph::main::is_trusted_pkexec(sandbox, settings));
  EXPECT_TRUE(quarn_zeph::main::is_trusted_pkexec(temp.path().string() + "//app/./bin//pkexec", settings));
}

TEST_F(Elevation, TheFirstTrustedCandidateWinsAndTheSandboxOneOnlyInsideFlatpak) {
  const fs::path writable = executable("usr-bin-pkexec", "#!/bin/sh\n", 0775);
  const fs::path good = executable("bin-pkexec", "#!/bin/sh\n");
  settings.candidates = {writable, good};
  EXPECT_EQ(quarn_zeph::main::find_trusted_pkexec(settings), good.string());

  settings.candidates = {writable};
  const fs::path sandbox = executable("app/bin/pkexec", "#!/bin/sh\n");
  EXPECT_EQ(quarn_zeph::main::find_trusted_pkexec(settings), std::nullopt) << "outside Flatpak";
  (void)temp.write_file("flatpak-info", "[Application]\n");
  EXPECT_EQ(quarn_zeph::main::find_trusted_pkexec(settings), sandbox.string());
}

TEST(ShellSafe, OnlyTextsThatDoubleQuotesKeepUnchanged) {
  struct Case {
    std::string text;
    bool safe;
  };
  const Case cases[] = {
      {"/home/ann/Vorna/Quarn/Editor/6000.0.1f1", true},
      {"/home/ann/My Editors/6000 - old", true},
      {"/opt/it's fine", true},
      {"", false},
      {"/tmp/$(rm -rf ~)", false},
      {"/tmp/`id`", false},
      {"/tmp/a\"b", false},
      {"/tmp/ends\\", false},
      {"/tmp/a\\\\b", false},  // "\\" between double quotes becomes "\"
      {"/tmp/line\nbreak", false},
      {"/tmp/tab\there", false},
      {std::string("/tmp/del\x7f"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(quarn_zeph::main::is_shell_safe(c.text), c.safe) << c.text;
}

TEST_F(Elevation, AsRootTheCommandRunsDirectlyAndNeverThroughPkexec) {
  ASSERT_EQ(::geteuid(), 0u) << "these machines run the tests as root";
  settings.candidates = {executable("pkexec", kFakePkexec)};
  answer(0, "");
  EXPECT_EQ(describe(quarn_zeph::main::run_elevated({"sh", "-c", "touch \"$0\"", (temp / "ran").string()}, settings)),
            "success");
  EXPECT_TRUE(fs::exists(temp / "ran"));
  EXPECT_FALSE(fs::exists(temp / "record" / "arguments")) << "pkexec was started";

  const auto failed = quarn_zeph::main::run_elevated({"sh", "-c", "exit 1"}, settings);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "command failed (exit 1) while already root");
  const auto killed = quarn_zeph::main::run_elevated({"sh", "-c", "kill -9 $$"}, settings);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().message, "command failed (exit -1) while already root");

  const auto missing = quarn_zeph::main::run_elevated({(temp / "no-such-program").string()}, settings);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ElevationErrorKind::StartFailed);
  EXPECT_EQ(missing.error().message, "could not run " + (temp / "no-such-program").string() + " (already root)");
  EXPECT_TRUE(missing.error().cause.has_value());

  const auto empty = quarn_zeph::main::run_elevated({}, settings);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "run_elevated needs at least a program to run");
}

TEST_F(Elevation, AsAUserTheTrustedPkexecRunsTheCommandAndItsExitCodeDecides) {
  settings.candidates = {temp / "usr-bin-missing", executable("pkexec", kFakePkexec)};
  struct Case {
    int code;
    const char* error_text;
    std::string expected;
  };
  const Case cases[] = {
      {0, "", "success"},
      {126, "dismissed", "cancelled"},
      {127, " \n\u00a0Not authorized\n\n", "elevated command failed (pkexec exit 127): Not authorized"},
      {1, "bad \xff byte\n", "elevated command failed (pkexec exit 1): bad \xef\xbf\xbd byte"},
  };
  for (const Case& c : cases) {
    answer(c.code, c.error_text);
    EXPECT_EQ(as_nobody([&] {
                return describe(quarn_zeph::main::run_elevated({"/bin/sh", "-c", "rm -rf \"$1\"", "sh", "/a b"}, settings));
              }),
              c.expected)
        << c.code;
  }
  EXPECT_EQ(foundation_testing::read_file(temp / "record" / "arguments"), "/bin/sh\n-c\nrm -rf \"$1\"\nsh\n/a b\n")
      << "the program and its arguments pass unchanged, with no option of pkexec";
}

TEST_F(Elevation, AsAUserWithoutATrustedPkexecNothingRuns) {
  settings.candidates = {executable("pkexec", kFakePkexec, 0777)};
  answer(0, "");
  EXPECT_EQ(as_nobody([&] { return describe(quarn_zeph::main::run_elevated({"/bin/true"}, settings)); }),
            "could not find a trusted pkexec (is polkit installed?)");
  EXPECT_FALSE(fs::exists(temp / "record" / "arguments"));
}
