#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/debug_text.hpp"
#include "foundation/log.hpp"
#include "quarn_testing/child_process.hpp"
#include "quarn_testing/temp_dir.hpp"
#include "zeph/action.hpp"
#include "zeph/app.hpp"
#include "zeph_ce_linux/linux/headless/client.hpp"
#include "zeph_ce_linux/linux/headless/window.hpp"

namespace zeph_ce_linux::linux::platform {
namespace {

using namespace std::chrono_literals;
using HeadlessPlatform = LinuxPlatform<headless::HeadlessClient>;
using zeph_scheduler::executor::Async;

// Log records of this process, kept for the checks.
std::mutex log_mutex;
std::vector<std::string> log_lines;
void capture_logs() {
  foundation::log::set_max_level(foundation::log::Level::Trace);
  foundation::log::set_sink([](const foundation::log::Record& record) {
    std::lock_guard lock(log_mutex);
    log_lines.push_back(std::string(foundation::log::level_name(record.level)) + "|" + std::string(record.target) + "|" +
                        std::string(record.message));
  });
}
bool logged(const std::string& line) {
  std::lock_guard lock(log_mutex);
  return std::find(log_lines.begin(), log_lines.end(), line) != log_lines.end();
}

std::shared_ptr<HeadlessPlatform> make_platform() {
  return std::make_shared<HeadlessPlatform>(headless::HeadlessClient::create({.exact_workers = 2}));
}

// A callback that tells whether the platform still holds it.
struct Kept {
  std::shared_ptr<int> marker = std::make_shared<int>(0);
  std::function<void()> callback() const {
    return [m = marker] {};
  }
  bool held() const { return marker.use_count() > 1; }
};

TEST(ClientChoice, TheFlagAndTheEnvironmentPickTheClient) {
  if (std::getenv("ZEPH_CHOICE_CHILD")) {
    const bool flag = std::string(std::getenv("ZEPH_CHOICE_FLAG")) == "1";
    const char* names[] = {"headless", "wayland", "x11"};
    std::printf("choice=%s\n", names[static_cast<int>(choose_client(flag))]);
    return;
  }
  struct Case {
    std::vector<std::string> environment;
    bool flag;
    const char* choice;
  };
  const Case cases[] = {
      {{}, false, "headless"},
      {{}, true, "headless"},
      {{"DISPLAY=:0"}, false, "x11"},
      {{"DISPLAY=:0"}, true, "headless"},
      {{"DISPLAY="}, false, "headless"},
      {{"WAYLAND_DISPLAY=wayland-0"}, false, "wayland"},
      {{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}, false, "wayland"},
      {{"WAYLAND_DISPLAY=", "DISPLAY=:0"}, false, "x11"},
      {{"WAYLAND_DISPLAY=", "DISPLAY="}, false, "headless"},
      {{"KORU_HEADLESS=", "WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}, false, "headless"},
      {{"KORU_HEADLESS=1", "DISPLAY=:0"}, false, "headless"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& entry : c.environment) label += entry + " ";
    SCOPED_TRACE(label + (c.flag ? "flag" : "no flag"));
    std::vector<std::string> environment = c.environment;
    environment.push_back("ZEPH_CHOICE_CHILD=1");
    environment.push_back(std::string("ZEPH_CHOICE_FLAG=") + (c.flag ? "1" : "0"));
    auto result = quarn_testing::run_child({.argv = {quarn_testing::self_executable(),
                                                     "--gtest_filter=ClientChoice.TheFlagAndTheEnvironmentPickTheClient"},
                                            .environment = environment});
    ASSERT_TRUE(result.exited_with(0)) << result.err;
    EXPECT_NE(result.out.find(std::string("choice=") + c.choice + "\n"), std::string::npos) << result.out;
  }
}

TEST(HeadlessPlatform, EveryPositionAnswersAsOnLinuxWithoutADisplay) {
  capture_logs();
  auto platform = make_platform();
  EXPECT_EQ(platform->compositor_name(), "headless");
  EXPECT_TRUE(platform->background_executor().is_main_thread());

  // 8 to 11: info lines, nothing else.
  platform->activate(true);
  platform->hide();
  platform->hide_other_apps();
  platform->unhide_other_apps();
  for (const char* name : {"activate", "hide", "hide_other_apps", "unhide_other_apps"}) {
    EXPECT_TRUE(logged(std::string("info|zeph_ce_linux::linux::platform|") + name +
                       " is not implemented on Linux, ignoring the call"))
        << name;
  }

  // 12 to 15: one display, no window.
  ASSERT_EQ(platform->displays().size(), 1u);
  EXPECT_EQ(platform->displays()[0], platform->main_display());
  EXPECT_EQ(platform->main_display()->bounds(), (zeph::platform::Bounds{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(platform->active_window(), std::nullopt);
  EXPECT_EQ(platform->window_stack(), std::nullopt);  // none, not an empty list

  // 16, 17, 24, 53: fixed answers and errors.
  EXPECT_FALSE(platform->is_screen_capture_supported());
  auto sources = platform->screen_capture_sources();
  auto [state, answer] = sources.try_recv();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error(), "zeph was compiled without the screen-capture feature");
  auto scheme = platform->register_url_scheme("vornaquarn");
  EXPECT_EQ(scheme.poll(zeph_scheduler::Waker())->error(), "register_url_scheme unimplemented");
  EXPECT_EQ(platform->path_for_auxiliary_executable("helper").error(),
            "Platform<LinuxPlatform>::path_for_auxiliary_executable is not implemented yet");

  // 19, 21, 57, 27, 35, 45, 72: the common record's values and false.
  EXPECT_EQ(platform->window_appearance(), zeph::platform::WindowAppearance::Light);
  EXPECT_EQ(platform->button_layout(), zeph::platform::WindowButtonLayout::linux_default());
  EXPECT_FALSE(platform->op_57());
  EXPECT_FALSE(platform->op_27() || platform->op_35() || platform->op_45() || platform->op_72());

  // 22, 28, 54, 55, 56, 58 to 62, 70: accepted, nothing happens.
  platform->open_url("https://example.invalid/");
  platform->reveal_path("/tmp");
  platform->set_cursor_style(zeph::platform::CursorStyle::IBeam);
  platform->hide_cursor();
  EXPECT_TRUE(platform->is_cursor_visible());
  platform->write_to_clipboard(zeph::platform::ClipboardItem::from_text("copied"));
  EXPECT_EQ(platform->read_clipboard(), std::nullopt);
  EXPECT_EQ(platform->read_clipboard_result(), zeph::platform::ClipboardReadResult(zeph::platform::ClipboardContents{}));
  platform->write_to_primary(zeph::platform::ClipboardItem::from_text("selected"));
  EXPECT_EQ(platform->read_from_primary(), std::nullopt);
  platform->set_gpu_requirements(std::any(42));

  // 33, 34, 46, 69 drop their callbacks; 23, 30, 31, 42 to 44, 68 keep theirs.
  Kept dropped[4], kept[4];
  platform->op_33(dropped[0].callback());
  platform->op_34(dropped[1].callback());
  platform->op_46(dropped[2].callback());
  platform->op_69(dropped[3].callback());
  for (const auto& d : dropped) EXPECT_FALSE(d.held());
  platform->on_quit(kept[0].callback());
  platform->on_reopen(kept[1].callback());
  platform->on_will_open_app_menu(kept[2].callback());
  platform->on_keyboard_layout_change(kept[3].callback());
  for (const auto& k : kept) EXPECT_TRUE(k.held());
  Kept replaced;
  platform->on_quit(replaced.callback());
  EXPECT_FALSE(kept[0].held());  // a second registration drops the first

  // 36, 37, 38, 41: menus are kept and copied; the others keep nothing.
  std::vector<zeph::platform::app_menu::AppMenu> menus{{"File", {{.kind = zeph::platform::app_menu::AppMenuItemKind::Separator}}}};
  platform->set_menus(menus);
  EXPECT_EQ(platform->get_menus(), menus);
  EXPECT_TRUE(platform->update_menu_and_entries({}, {}).empty());

  // 47, 51, 52, 66, 67, 71.
  platform->set_notification_app_name("Quarn");
  EXPECT_EQ(platform->client().with_common([](LinuxCommon& c) { return c.notification_app_name; }), "Quarn");
  EXPECT_EQ(platform->client().with_common([](LinuxCommon& c) { return c.app_name; }), "zeph-ce");
  platform->set_app_name("quarn");
  EXPECT_EQ(platform->client().with_common([](LinuxCommon& c) { return c.app_name; }), "quarn");
  EXPECT_EQ(platform->app_path().value(), std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(platform->keyboard_layout()->name(), "unknown");
  auto mapper = platform->keyboard_mapper();
  EXPECT_EQ(mapper->map_keystroke("ctrl-a"), "ctrl-a");
  EXPECT_EQ(mapper->us_layout_key("a"), std::nullopt);
  platform->text_system()->noop();

  // Not built yet: an error or a warning, never a fake success.
  auto paths = platform->prompt_for_paths({});
  EXPECT_EQ(paths.try_recv().second->error(), "prompt_for_paths is not built yet on Linux");
  auto credentials = platform->read_credentials("https://example.invalid/");
  EXPECT_EQ(credentials.poll(zeph_scheduler::Waker())->error(), "read_credentials is not built yet on Linux");

  // 32: the listener starts once and says it cannot listen.
  platform->on_system_wake([] {});
  platform->on_system_wake([] {});
  int cannot_listen = 0;
  {
    std::lock_guard lock(log_mutex);
    for (const auto& line : log_lines) cannot_listen += line.starts_with("debug|zeph_ce_linux::linux::platform|failed to listen for system wake events: ");
  }
  EXPECT_EQ(cannot_listen, 1);
}

TEST(HeadlessPlatform, UpdateMenuAndEntriesReleasesEveryItemOnceAndReturnsNothing) {
  struct Counted : zeph::action::Action {
    std::shared_ptr<int> ends;
    explicit Counted(std::shared_ptr<int> e) : ends(std::move(e)) {}
    ~Counted() override { ++*ends; }
    zeph::TypeIdentity type_id() const override { return zeph::type_identity<Counted>(); }
    std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Counted>(ends); }
    bool equals(const Action&) const override { return false; }
    std::string_view name() const override { return "counted"; }
  };
  auto ends = std::make_shared<int>(0);
  using zeph::platform::app_menu::AppMenuItem;
  using zeph::platform::app_menu::AppMenuItemKind;
  std::vector<AppMenuItem> items;
  items.push_back({.kind = AppMenuItemKind::Action, .name = "Open", .action = std::make_shared<Counted>(ends)});
  items.push_back({.kind = AppMenuItemKind::Submenu,
                   .name = "More",
                   .submenu = {{"More", {{.kind = AppMenuItemKind::Action, .name = "Deep", .action = std::make_shared<Counted>(ends)}}}}});
  std::vector<zeph::platform::EntryGroup> groups{{"one"}, {"a long text that lives on the heap, not inline", "b", "c"}};
  auto platform = make_platform();
  EXPECT_TRUE(platform->update_menu_and_entries(std::move(items), std::move(groups)).empty());
  EXPECT_EQ(*ends, 2);
  EXPECT_TRUE(platform->update_menu_and_entries({}, {}).empty());
}

TEST(HeadlessPlatform, RunLaunchesOnceThenCallsTheQuitHandlerOnceAfterTheLoop) {
  auto platform = make_platform();
  std::vector<std::string> events;
  platform->on_quit([&] { events.push_back("quit handler"); });
  platform->run([&] {
    events.push_back("launch");
    platform->foreground_executor()
        .spawn([&]() -> Async<void> {
          events.push_back("task");
          platform->quit();
          platform->quit();  // twice: no further effect
          co_return;
        })
        .detach();
  });
  EXPECT_EQ(events, (std::vector<std::string>{"launch", "task", "quit handler"}));

  // No quit handler: nothing runs after the loop; quit inside launch ends run.
  auto bare = make_platform();
  bool launched = false;
  bare->run([&] {
    launched = true;
    bare->quit();
  });
  EXPECT_TRUE(launched);
}

TEST(HeadlessPlatform, WakeNoticesBeyondTheLimitDrainOverSeveralWakeUps) {
  auto platform = make_platform();
  auto sender = platform->client().with_common([](LinuxCommon& c) { return c.system_wake_sender; });
  int iteration = 0;
  platform->client().loop_handle().set_before_sleep([&] { ++iteration; });
  std::vector<int> seen_in;
  platform->on_system_wake([&] { seen_in.push_back(iteration); });
  for (int i = 0; i < 1500; ++i) sender.send(SystemWake{});
  platform->run([&] {
    platform->foreground_executor()
        .spawn([&]() -> Async<void> {
          while (seen_in.size() < 1500) co_await platform->background_executor().timer(1ms);
          platform->quit();
        })
        .detach();
  });
  ASSERT_EQ(seen_in.size(), 1500u);
  EXPECT_EQ(std::count(seen_in.begin(), seen_in.end(), seen_in.front()), 1024);
  EXPECT_GT(seen_in.back(), seen_in.front());
}

TEST(HeadlessPlatformDeathTest, MisuseStopsTheProgramWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto platform = make_platform();
        platform->run([&] { platform->quit(); });
        platform->run([] {});
      },
      "^App is already running\n");
  EXPECT_DEATH(
      {
        auto platform = make_platform();
        platform->on_system_wake([&] { platform->set_app_name("re-entered"); });
        platform->client().with_common([](LinuxCommon& c) { return c.system_wake_sender; }).send(SystemWake{});
        platform->run([] {});
      },
      "^already borrowed at zeph/linux/include/zeph_ce_linux/linux/headless/client.hpp:[0-9]+:[0-9]+\n");
}

// The zeph application on the headless platform: main-thread and background
// tasks and a timer run, and the application quits cleanly.
TEST(HeadlessPlatform, TheApplicationRunsItsTasksAndTimersAndQuits) {
  auto platform = make_platform();
  auto cell = zeph::app::App::create(platform);
  std::vector<std::string> done;
  platform->run([&] {
    cell->update([&](zeph::app::App& app) {
      app.spawn([&done, platform](zeph::app::async_context::AsyncApp cx) -> Async<void> {
           (void)cx;
           int sum = co_await platform->background_executor().spawn([]() -> Async<int> { co_return 20 + 22; });
           done.push_back("background " + std::to_string(sum));
           co_await platform->background_executor().timer(5ms);
           done.push_back("timer");
           platform->quit();
         })
          .detach();
    });
  });
  EXPECT_EQ(done, (std::vector<std::string>{"background 42", "timer"}));
}

// The restart script waits for the old process to end, then starts the
// program with the arguments in order.
TEST(HeadlessPlatformRestart, TheNewProcessStartsAfterTheOldOneEndedWithTheArgumentsInOrder) {
  if (const char* dir = std::getenv("ZEPH_RESTART_CHILD")) {
    capture_logs();
    auto platform = make_platform();
    const std::string mode = std::getenv("ZEPH_RESTART_MODE");
    rlimit processes{};
    getrlimit(RLIMIT_NPROC, &processes);
    if (mode == "no spawn") {
      rlimit none{0, processes.rlim_max};
      setrlimit(RLIMIT_NPROC, &none);
    }
    platform->run([&] {
      if (mode == "no path") {
        platform->restart(std::nullopt, {"--gtest_list_tests"});
      } else {
        platform->restart(std::filesystem::path(dir) / "record.sh", {"a", "b c"});
      }
      if (mode == "no spawn") {
        platform->quit();
        setrlimit(RLIMIT_NPROC, &processes);  // the leak checker's end needs a thread
      }
    });
    std::lock_guard lock(log_mutex);
    for (const auto& line : log_lines) std::printf("%s\n", line.c_str());
    std::printf("pid=%d\n", static_cast<int>(::getpid()));
    return;
  }
  quarn_testing::TempDir temp;
  const auto record = temp.path() / "record.sh";
  {
    std::ofstream script(record);
    script << "#!/bin/sh\n"
           << "if kill -0 \"$OLD_PID\" 2>/dev/null; then state=alive; else state=gone; fi\n"
           << "printf '%s|' \"$state\" \"$@\" > '" << (temp.path() / "out.tmp").string() << "'\n"
           << "mv '" << (temp.path() / "out.tmp").string() << "' '" << (temp.path() / "out").string() << "'\n";
  }
  std::filesystem::permissions(record, std::filesystem::perms::owner_all);
  const std::string filter = "--gtest_filter=HeadlessPlatformRestart.TheNewProcessStartsAfterTheOldOneEndedWithTheArgumentsInOrder";

  // With a path: the script runs the recorder once the child is gone.
  {
    quarn_testing::BackgroundChild child({.argv = {"/bin/sh", "-c", "OLD_PID=$$ exec \"$0\" \"$1\"",
                                                   quarn_testing::self_executable(), filter},
                                          .environment = std::vector<std::string>{
                                              "ZEPH_RESTART_CHILD=" + temp.path().string(), "ZEPH_RESTART_MODE=path",
                                              "PATH=/usr/bin:/bin"}});
    auto result = child.wait(20s);
    ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("info|zeph_ce_linux::linux::platform|Restarting process, using app path: \"" +
                              record.string() + "\"\n"),
              std::string::npos)
        << result.out;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!std::filesystem::exists(temp.path() / "out") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::ifstream out(temp.path() / "out");
    std::string recorded((std::istreambuf_iterator<char>(out)), {});
    EXPECT_EQ(recorded, "gone|a|b c|");
  }
  // Without a path: the running executable.
  {
    // Output in memory files, not pipes: the waiting script keeps the
    // child's streams open until the child is reaped.
    quarn_testing::BackgroundChild child({.argv = {quarn_testing::self_executable(), filter},
                                          .environment = std::vector<std::string>{
                                              "ZEPH_RESTART_CHILD=" + temp.path().string(), "ZEPH_RESTART_MODE=no path"}});
    auto result = child.wait(20s);
    ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("Restarting process, using app path: \"" + quarn_testing::self_executable() + "\"\n"),
              std::string::npos)
        << result.out;
  }
  // A spawn that fails is logged and the process goes on. Process limits
  // bind only an unprivileged user.
  {
    auto result = quarn_testing::run_child(
        {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", quarn_testing::self_executable(), filter},
         .environment = std::vector<std::string>{"ZEPH_RESTART_CHILD=" + temp.path().string(), "ZEPH_RESTART_MODE=no spawn"}});
    ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("error|zeph_ce_linux::linux::platform|failed to spawn restart script: "), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("pid="), std::string::npos);
  }
}

TEST(RestartText, PathsAreQuotedAndEscaped) {
  EXPECT_EQ(foundation::debug_quoted(std::filesystem::path("/usr/bin/quarn").native()), "\"/usr/bin/quarn\"");
  EXPECT_EQ(foundation::debug_quoted(std::filesystem::path("/tmp/a \"b\"\\c\n").native()), "\"/tmp/a \\\"b\\\"\\\\c\\n\"");
}

}  // namespace
}  // namespace zeph_ce_linux::linux::platform
