#include "quarn_launch/spawn.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/resource.h>

#include <fstream>
#include <future>
#include <sstream>

#include <map>

#include "quarn_store/json_library.hpp"

#include "launch_fixture.hpp"
#include "launch_ids.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_net/seam.hpp"
#include "foundation_testing/child_process.hpp"

namespace quarn_launch {
namespace {

namespace fs = std::filesystem;
using testing::LaunchTest;

TEST(ExitKinds, FromWaitStatuses) {
  struct Case {
    int status;
    ExitKind kind;
    std::string debug;
  } cases[] = {
      {0, {ExitKind::Type::Code, 0}, "Code(0)"},
      {1 << 8, {ExitKind::Type::Code, 1}, "Code(1)"},
      {255 << 8, {ExitKind::Type::Code, 255}, "Code(255)"},
      {SIGSEGV, {ExitKind::Type::CrashSignal, 0}, "CrashSignal"},
      {SIGABRT | 0x80, {ExitKind::Type::CrashSignal, 0}, "CrashSignal"},
      {SIGSYS, {ExitKind::Type::CrashSignal, 0}, "CrashSignal"},
      {SIGKILL, {ExitKind::Type::StopSignal, 0}, "StopSignal"},
      {SIGTERM, {ExitKind::Type::StopSignal, 0}, "StopSignal"},
      {0x137f, {ExitKind::Type::StopSignal, 0}, "StopSignal"},  // stopped by SIGSTOP
  };
  for (const auto& c : cases) {
    const ExitKind kind = ExitKind::from_wait_status(c.status);
    EXPECT_EQ(kind, c.kind) << c.status;
    EXPECT_EQ(kind.debug(), c.debug);
  }
}

TEST(ExitEvents, SettledEventsAreTakenAndEarlyOnesStayInOrder) {
  push_exit_event({std::nullopt, 1, true, 0});
  push_exit_event({"/p", 2, false, 0});
  push_exit_event({std::nullopt, 3, true, 0});
  EXPECT_TRUE(has_exit_events());
  EXPECT_EQ(take_settled_exit_events(), (std::vector<EditorExitEvent>{{"/p", 2, false, 0}}));
  EXPECT_EQ(take_exit_events(),
            (std::vector<EditorExitEvent>{{std::nullopt, 1, true, 0}, {std::nullopt, 3, true, 0}}));
  EXPECT_FALSE(has_exit_events());
}

TEST(PendingCreates, AFinishedCreateGivesBackTheRegistrationItReplaced) {
  const LaunchKind first = register_pending_create("/p");
  EXPECT_EQ(first.type, LaunchKind::Type::Create);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(first.replaced, Registration{});
  const LaunchKind second = register_pending_create("/p");
  EXPECT_EQ(second.replaced, (Registration{true, first.id}));

  // The first create's editor ended meanwhile, while the second was current.
  EXPECT_FALSE(begin_failed_create_handling("/p", first.id));
  finish_pending_create(second);  // the second never started its editor
  EXPECT_EQ(take_exit_events(), (std::vector<EditorExitEvent>{{"/p", first.id, false, 0}}));

  // A finish that is not the current registration changes nothing.
  finish_pending_create(second);
  EXPECT_FALSE(has_exit_events());
}

TEST(PendingCreates, ANewCreateWaitsWhileAFailedOneIsBeingHandled) {
  const LaunchKind failed = register_pending_create("/p");
  ASSERT_TRUE(begin_failed_create_handling("/p", failed.id));
  auto waiting = std::async(std::launch::async, [] { return register_pending_create("/p"); });
  // Counted as waiting under the registry's lock, the registration cannot
  // have returned yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (detail::creates_waiting("/p") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(detail::creates_waiting("/p"), 1u);
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  end_failed_create_handling("/p");
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waiting.get().replaced, (Registration{true, failed.id}));
}

class SpawnEditor : public LaunchTest {};

TEST_F(SpawnEditor, AnEditorThatCannotStartIsTriedTwiceAndLoggedWithItsCode) {
  const fs::path not_executable = temp.write_file("plain/Vorna", "#!/bin/sh\n");
  struct Case {
    std::string program;
    int error;
    std::string code;
  } cases[] = {
      {(temp / "missing" / "Vorna").string(), ENOENT, "ERROR.LAUNCH_EDITOR.ENOENT"},
      {not_executable.string(), EACCES, "ERROR.LAUNCH_EDITOR.EACCES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto result = spawn_editor(c.program, {"-projectpath", "/home/u/p", "-accessToken=secret"}, c.program,
                               LaunchKind::open());
    ASSERT_FALSE(result);
    const LaunchError* error = result.error().launch_error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, LaunchError::Kind::EditorSpawnFailed);
    EXPECT_EQ(error->exec, c.program);
    EXPECT_EQ(error->source.value(), c.error);
    const auto lines = logs();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "warn Launch error app.editor: exec: Vorna, args: -projectpath,***,-accessToken=***, "
                            "errorCode: " + c.code);
  }
  EXPECT_EQ(running_editor_count(), 0u);
}

TEST_F(SpawnEditor, WithoutATemporaryFolderTheEditorStartsWhereTheProgramRuns) {
  ::setenv("TMPDIR", (temp / "no-such-folder").c_str(), 1);
  const fs::path editor = make_editor("e");
  ASSERT_TRUE(spawn_editor(editor.string(), {}, editor.string(), LaunchKind::open()));
  ASSERT_TRUE(editor_ran());
  EXPECT_EQ(foundation_testing::read_file(record().string() + ".cwd"), fs::current_path().string() + "\n");
}

// The editor's environment as the stand-in recorded it: name to value.
std::map<std::string, std::string> recorded_environment(const fs::path& record) {
  std::map<std::string, std::string> variables;
  std::istringstream lines(foundation_testing::read_file(record.string() + ".env"));
  for (std::string line; std::getline(lines, line);) {
    if (const auto equals = line.find('='); equals != std::string::npos) {
      variables[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return variables;
}

TEST_F(SpawnEditor, TheEditorGetsTheProxyTheProgramUses) {
  static quarn_store::Json settings;
  quarn_net::seam::install({.proxy_document = [] { return std::optional<quarn_store::Json>(settings); }});
  ::setenv("http_proxy", "gopher://not.a.proxy:70", 1);  // refused by the proxy syntax: the program ignores it
  ::setenv("NO_PROXY", "Intern.Corp", 1);
  const fs::path editor = make_editor("e");
  struct Case {
    quarn_store::Json settings;
    std::optional<std::string> proxy;
    std::optional<std::string> no_proxy;
  };
  const Case cases[] = {
      {{{"url", "http://settings.corp:8080"}, {"noProxy", "build.corp"}},
       "http://settings.corp:8080",
       "intern.corp,build.corp,localhost,127.0.0.1,::1"},
      {{{"url", "not a proxy://x"}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    settings = c.settings;
    fs::remove(record().string() + ".done");
    ASSERT_TRUE(spawn_editor(editor.string(), {}, editor.string(), LaunchKind::open()));
    ASSERT_TRUE(editor_ran());
    const auto program_uses = quarn_net::proxy_for_url("https://api.vorna3d.com/");
    EXPECT_EQ(program_uses ? std::optional<std::string>(program_uses->url) : std::nullopt, c.proxy);
    const auto variables = recorded_environment(record());
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"}) {
      const auto found = variables.find(name);
      EXPECT_EQ(found == variables.end() ? std::nullopt : std::optional<std::string>(found->second), c.proxy)
          << name << " with " << c.settings.dump();
    }
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
      const auto found = variables.find(name);
      EXPECT_EQ(found == variables.end() ? std::nullopt : std::optional<std::string>(found->second), c.no_proxy)
          << name << " with " << c.settings.dump();
    }
  }
}

TEST_F(SpawnEditor, ACreatesEditorEndIsAlwaysReported) {
  set_early_exit_limit(std::chrono::milliseconds(0));
  const fs::path editor = make_editor("e");
  const LaunchKind create = register_pending_create("/home/u/New");
  ASSERT_TRUE(spawn_editor(editor.string(), {}, editor.string(), create));
  const auto lines = wait_for_log("info editor exited after a create: Code(0) status=exit status: 0 elapsed_ms=");
  EXPECT_EQ(take_exit_events(), (std::vector<EditorExitEvent>{{"/home/u/New", create.id, false, 0}}));
}

TEST_F(SpawnEditor, ACreatesEditorThatFailsLaterIsAnAbnormalEnd) {
  set_early_exit_limit(std::chrono::milliseconds(0));
  ::setenv("FAKE_EDITOR_EXIT", "2", 1);
  const fs::path editor = make_editor("e");
  ASSERT_TRUE(spawn_editor(editor.string(), {}, editor.string(), register_pending_create("/home/u/New")));
  wait_for_log("warn editor exited abnormally after a create: Code(2) status=exit status: 2 elapsed_ms=");
  const auto events = take_exit_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].early);
}

TEST_F(SpawnEditor, TheHostStartGetsItsEnvironmentOnDescriptorThree) {
  // A stand-in for the host start program records what it was given.
  const fs::path bin = temp / "bin";
  const fs::path spawner = temp.write_file("bin/flatpak-spawn", "#!/bin/sh\ncat <&3 > \"$FAKE_EDITOR_RECORD.fd3\"\n"
                                                                  "printf '%s\\n' \"$@\" > \"$FAKE_EDITOR_RECORD.args\"\n"
                                                                  "touch \"$FAKE_EDITOR_RECORD.done\"\n");
  fs::permissions(spawner, fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  const auto plan =
      build_flatpak_spawn_plan(EditorRuntime::Host, "/opt/Editor/Vorna", {"-projectpath", "/p"}, "/tmp",
                               {{"HTTP_PROXY", "http://proxy:3128"}, {"NO_PROXY", std::nullopt}});
  auto host = host_spawn_command(plan, std::nullopt);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->command.program(), "flatpak-spawn");
  auto child = host->command.spawn();
  ASSERT_TRUE(child);
  ASSERT_TRUE(quarn_proc::wait_child(child->pid));
  EXPECT_EQ(foundation_testing::read_file(record().string() + ".fd3"), std::string("HTTP_PROXY=http://proxy:3128\0", 29));
  EXPECT_EQ(foundation_testing::read_file(record().string() + ".args"),
            "--host\n--unset-env=NODE_OPTIONS\n--unset-env=NO_PROXY\n--env-fd=3\n--directory=/tmp\n--\n"
            "/opt/Editor/Vorna\n-projectpath\n/p\n");
}

}  // namespace
}  // namespace quarn_launch

namespace quarn_launch {
namespace {

// The number of tasks (threads included) that run under this real user id,
// which is what the process-count limit counts.
std::size_t tasks_of_this_user() {
  std::size_t count = 0;
  const std::string uid = std::to_string(::getuid());
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string name = process.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process.path() / "task", error)) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Uid:")) continue;
        std::istringstream fields(line.substr(4));
        std::string real;
        fields >> real;
        if (real == uid) ++count;
        break;
      }
    }
  }
  return count;
}

// The editor starts, but no thread may be made for its watcher: the open
// still succeeds and the program goes on. Run as an unprivileged user of its
// own (the process-count limit does not bind root, and other tests' children
// run as nobody at the same time).
TEST(SpawnEditorWithoutAWatcher, AThreadThatCannotStartDoesNotEndTheProgram) {
  if (const char* editor = std::getenv("LAUNCH_NO_THREAD_EDITOR")) {
    std::vector<std::string> lines;
    seam::install({.launch_log = [&](std::string_view level, std::string_view message) {
      lines.push_back(std::string(level) + " " + std::string(message));
    }});
    // Room for the editor's process, none for one more thread.
    const rlim_t limit = static_cast<rlim_t>(tasks_of_this_user() + 1);
    const rlimit nproc{limit, limit};
    if (::setrlimit(RLIMIT_NPROC, &nproc) != 0) std::_Exit(4);
    auto started = spawn_editor(editor, {}, editor, LaunchKind::open());
    bool logged = false;
    for (const auto& line : lines) logged = logged || line.starts_with("error failed to spawn thread");
    std::printf("@%d %d %llu#\n", started ? 1 : 0, logged ? 1 : 0,
                static_cast<unsigned long long>(running_editor_count()));
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the child as another user";
  foundation_testing::TempDir temp;
  ::chmod(temp.path().c_str(), 0777);
  const auto editor = temp.write_file("Vorna", "#!/bin/sh\nexit 0\n");
  ::chmod(editor.c_str(), 0755);
  const std::string uid = std::to_string(40000 + ::getpid() % 20000);
  auto result = foundation_testing::run_child(
      {.argv = {"setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", foundation_testing::self_executable(),
                "--gtest_filter=SpawnEditorWithoutAWatcher.*"},
       .environment = std::vector<std::string>{"LAUNCH_NO_THREAD_EDITOR=" + editor.string(), "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(result.exited_with(0)) << result.exit_code << " " << result.out << result.err;
  const auto at = result.out.find('@');
  ASSERT_NE(at, std::string::npos) << result.out;
  EXPECT_EQ(result.out.substr(at + 1, result.out.find('#') - at - 1), "1 1 0");
}

}  // namespace
}  // namespace quarn_launch
