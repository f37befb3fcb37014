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
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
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

std::shared_ptr<HeadlessPlatform> make_platform() {
  return std::make_shared<HeadlessPlatform>(headless::HeadlessClient::create({.exact_workers = 2}));
}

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
    auto result = foundation_testing::run_child({.argv = {foundation_testing::self_executable(),
                                                     "--gtest_filter=ClientChoice.TheFlagAndTheEnvironmentPickTheClient"},
                                            .environment = environment});
    ASSERT_TRUE(result.exited_with(0)) << result.err;
    EXPECT_NE(result.out.find(std::string("choice=") + c.choice + "\n"), std::string::npos) << result.out;
  }
}

// Platform-target log lines of this process since the last `forget_logs`.
void forget_logs() {
  std::lock_guard lock(log_mutex);
  log_lines.clear();
}
std::vector<std::string> platform_logs() {
  std::lock_guard lock(log_mutex);
  std::vector<std::string> lines;
  for (const auto& line : log_lines) {
    if (line.find("|zeph_ce_linux::linux::platform|") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// One row per position: what the call answers on a platform of its own, and
// the platform log lines it leaves (none for every quiet position).
struct Position {
  int number;
  const char* name;
  std::function<void(HeadlessPlatform&)> check;
  std::vector<std::string> logs = {};
};

std::string info(const std::string& text) { return "info|zeph_ce_linux::linux::platform|" + text; }
std::string warning(const std::string& text) { return "warn|zeph_ce_linux::linux::platform|" + text; }

// Registers through `registration` and tells whether the platform kept the
// callback.
template <class Callback>
bool keeps(const std::function<void(Callback)>& registration) {
  auto marker = std::make_shared<int>(0);
  registration([marker](auto&&...) {});
  return marker.use_count() > 1;
}

template <class T>
std::string error_text(zeph_scheduler::executor::Task<zeph::platform::PlatformResult<T>> task) {
  auto answer = task.poll(zeph_scheduler::Waker());
  if (!answer) return "(pending)";
  return answer->has_value() ? "(success)" : std::string(answer->error());
}

template <class T>
std::string error_text(zeph_scheduler::channel::OneshotReceiver<zeph::platform::PlatformResult<T>> receiver) {
  auto [state, answer] = receiver.try_recv();
  if (!answer) return "(empty)";
  return answer->has_value() ? "(success)" : std::string(answer->error());
}

const std::vector<Position>& positions() {
  using namespace zeph::platform;
  using VoidCallback = std::function<void()>;
  static const std::vector<Position> rows = {
      {1, "background_executor",
       [](HeadlessPlatform& p) {
         EXPECT_TRUE(p.background_executor().is_main_thread());
         EXPECT_EQ(p.background_executor().dispatcher(), p.background_executor().dispatcher());  // one, cloned
       }},
      {2, "foreground_executor",
       [](HeadlessPlatform& p) {
         bool ran = false;
         p.run([&] {
           p.foreground_executor()
               .spawn([&]() -> Async<void> {
                 ran = true;
                 p.quit();
                 co_return;
               })
               .detach();
         });
         EXPECT_TRUE(ran);
       }},
      {3, "text_system",
       [](HeadlessPlatform& p) {
         ASSERT_NE(p.text_system(), nullptr);
         EXPECT_EQ(p.text_system(), p.text_system());
         p.text_system()->noop();
       }},
      {4, "op_4", [](HeadlessPlatform& p) { p.op_4(); }},
      {5, "run",
       [](HeadlessPlatform& p) {
         int launched = 0, quit_handler = 0;
         p.on_quit([&] { ++quit_handler; });
         p.run([&] {
           ++launched;
           EXPECT_EQ(quit_handler, 0);
           p.quit();
         });
         EXPECT_EQ(launched, 1);
         EXPECT_EQ(quit_handler, 1);
       }},
      {6, "quit",
       [](HeadlessPlatform& p) {
         p.quit();
         p.quit();  // setting the flag again changes nothing
         int launched = 0;
         p.run([&] { ++launched; });  // returns: the flag was set before
         EXPECT_EQ(launched, 1);
       }},
      {7, "restart",
       [](HeadlessPlatform& p) {
         // The script waits for this process to end, then runs /bin/true.
         p.restart(std::filesystem::path("/bin/true"), {});
         int launched = 0;
         p.run([&] { ++launched; });  // returns: restarting quits
         EXPECT_EQ(launched, 1);
       },
       {info("Restarting process, using app path: \"/bin/true\"")}},
      {8, "activate", [](HeadlessPlatform& p) { p.activate(true); },
       {info("activate is not implemented on Linux, ignoring the call")}},
      {9, "hide", [](HeadlessPlatform& p) { p.hide(); }, {info("hide is not implemented on Linux, ignoring the call")}},
      {10, "hide_other_apps", [](HeadlessPlatform& p) { p.hide_other_apps(); },
       {info("hide_other_apps is not implemented on Linux, ignoring the call")}},
      {11, "unhide_other_apps", [](HeadlessPlatform& p) { p.unhide_other_apps(); },
       {info("unhide_other_apps is not implemented on Linux, ignoring the call")}},
      {12, "displays",
       [](HeadlessPlatform& p) {
         auto displays = p.displays();
         ASSERT_EQ(displays.size(), 1u);
         EXPECT_EQ(displays[0]->bounds(), (Bounds{{0, 0}, {1920, 1080}}));
       }},
      {13, "main_display",
       [](HeadlessPlatform& p) {
         ASSERT_NE(p.main_display(), nullptr);
         EXPECT_EQ(p.main_display(), p.displays()[0]);
       }},
      {14, "active_window", [](HeadlessPlatform& p) { EXPECT_EQ(p.active_window(), std::nullopt); }},
      {15, "window_stack", [](HeadlessPlatform& p) { EXPECT_EQ(p.window_stack(), std::nullopt); }},  // none, not empty
      {16, "is_screen_capture_supported", [](HeadlessPlatform& p) { EXPECT_FALSE(p.is_screen_capture_supported()); }},
      {17, "screen_capture_sources",
       [](HeadlessPlatform& p) {
         EXPECT_EQ(error_text(p.screen_capture_sources()), "zeph was compiled without the screen-capture feature");
       }},
      {18, "create_window",
       [](HeadlessPlatform& p) {
         const Bounds bounds{{10, 20}, {300, 200}};
         auto window = p.create_window({.id = {.generation = 1, .index = 7}}, {.bounds = bounds});
         ASSERT_TRUE(window.has_value());
         EXPECT_EQ((*window)->bounds(), bounds);
         EXPECT_EQ(p.active_window(), std::nullopt);  // headless windows never take focus
       }},
      {19, "window_appearance", [](HeadlessPlatform& p) { EXPECT_EQ(p.window_appearance(), WindowAppearance::Light); }},
      {20, "op_20", [](HeadlessPlatform& p) { p.op_20(); }},
      {21, "button_layout",
       [](HeadlessPlatform& p) { EXPECT_EQ(p.button_layout(), WindowButtonLayout::linux_default()); }},
      {22, "open_url", [](HeadlessPlatform& p) { p.open_url("https://example.invalid/"); }},
      {23, "on_open_urls",
       [](HeadlessPlatform& p) {
         EXPECT_TRUE(keeps<std::function<void(std::vector<std::string>)>>([&](auto f) { p.on_open_urls(std::move(f)); }));
       }},
      {24, "register_url_scheme",
       [](HeadlessPlatform& p) { EXPECT_EQ(error_text(p.register_url_scheme("vornaquarn")), "register_url_scheme unimplemented"); }},
      {25, "prompt_for_paths",
       [](HeadlessPlatform& p) { EXPECT_EQ(error_text(p.prompt_for_paths({})), "prompt_for_paths is not built yet on Linux"); }},
      {26, "prompt_for_new_path",
       [](HeadlessPlatform& p) {
         EXPECT_EQ(error_text(p.prompt_for_new_path("/tmp", "a.txt")), "prompt_for_new_path is not built yet on Linux");
       }},
      {27, "op_27", [](HeadlessPlatform& p) { EXPECT_FALSE(p.op_27()); }},
      {28, "reveal_path", [](HeadlessPlatform& p) { p.reveal_path("/tmp"); }},
      {29, "open_with_system", [](HeadlessPlatform& p) { p.open_with_system("/tmp"); },
       {warning("open_with_system is not built yet on Linux")}},
      {30, "on_quit",
       [](HeadlessPlatform& p) {
         auto first = std::make_shared<int>(0);
         p.on_quit([first] {});
         EXPECT_EQ(first.use_count(), 2);
         EXPECT_TRUE(keeps<VoidCallback>([&](auto f) { p.on_quit(std::move(f)); }));
         EXPECT_EQ(first.use_count(), 1);  // a second registration drops the first
       }},
      {31, "on_reopen", [](HeadlessPlatform& p) { EXPECT_TRUE(keeps<VoidCallback>([&](auto f) { p.on_reopen(std::move(f)); })); }},
      {32, "on_system_wake",
       [](HeadlessPlatform& p) {
         EXPECT_TRUE(keeps<VoidCallback>([&](auto f) { p.on_system_wake(std::move(f)); }));
         p.on_system_wake([] {});  // the listener starts once
       },
       {"debug|zeph_ce_linux::linux::platform|failed to listen for system wake events: the system bus listener is not built yet"}},
      {33, "op_33", [](HeadlessPlatform& p) { EXPECT_FALSE(keeps<VoidCallback>([&](auto f) { p.op_33(std::move(f)); })); }},
      {34, "op_34", [](HeadlessPlatform& p) { EXPECT_FALSE(keeps<VoidCallback>([&](auto f) { p.op_34(std::move(f)); })); }},
      {35, "op_35", [](HeadlessPlatform& p) { EXPECT_FALSE(p.op_35()); }},
      {36, "set_menus",
       [](HeadlessPlatform& p) {
         std::vector<app_menu::AppMenu> menus{{"File", {{.kind = app_menu::AppMenuItemKind::Separator}}}};
         p.set_menus(menus);
         p.set_menus({{"Edit", {}}});  // replaces the list
         EXPECT_EQ(p.get_menus(), (std::vector<app_menu::AppMenu>{{"Edit", {}}}));
       }},
      {37, "get_menus",
       [](HeadlessPlatform& p) { EXPECT_EQ(p.get_menus(), std::vector<app_menu::AppMenu>{}); }},  // empty, not none
      {38, "set_dock_menu",
       [](HeadlessPlatform& p) {
         p.set_dock_menu({{.kind = app_menu::AppMenuItemKind::Separator}});
         EXPECT_EQ(p.get_menus(), std::vector<app_menu::AppMenu>{});
       }},
      {39, "op_39", [](HeadlessPlatform& p) { p.op_39(); }},
      {40, "op_40", [](HeadlessPlatform& p) { p.op_40(); }},
      {41, "update_menu_and_entries",
       [](HeadlessPlatform& p) {
         EXPECT_TRUE(p.update_menu_and_entries({{.kind = app_menu::AppMenuItemKind::Separator}}, {}).empty());
       }},
      {42, "on_app_menu_action",
       [](HeadlessPlatform& p) {
         EXPECT_TRUE(keeps<std::function<void(const zeph::action::Action&)>>([&](auto f) { p.on_app_menu_action(std::move(f)); }));
       }},
      {43, "on_will_open_app_menu",
       [](HeadlessPlatform& p) { EXPECT_TRUE(keeps<VoidCallback>([&](auto f) { p.on_will_open_app_menu(std::move(f)); })); }},
      {44, "on_validate_app_menu_command",
       [](HeadlessPlatform& p) {
         auto marker = std::make_shared<int>(0);
         p.on_validate_app_menu_command([marker](const zeph::action::Action&) { return true; });
         EXPECT_EQ(marker.use_count(), 2);
       }},
      {45, "op_45", [](HeadlessPlatform& p) { EXPECT_FALSE(p.op_45()); }},
      {46, "op_46", [](HeadlessPlatform& p) { EXPECT_FALSE(keeps<VoidCallback>([&](auto f) { p.op_46(std::move(f)); })); }},
      {47, "set_notification_app_name",
       [](HeadlessPlatform& p) {
         p.set_notification_app_name("Quarn");
         EXPECT_EQ(p.client().with_common([](LinuxCommon& c) { return c.notification_app_name; }), "Quarn");
       }},
      {48, "show_system_notification", [](HeadlessPlatform& p) { p.show_system_notification({.id = "n", .title = "t"}); },
       {warning("show_system_notification is not built yet on Linux")}},
      {49, "op_49", [](HeadlessPlatform& p) { p.op_49(); }},
      {50, "on_notification_action", [](HeadlessPlatform& p) { p.on_notification_action([](std::string, std::string) {}); },
       {warning("on_notification_action is not built yet on Linux")}},
      {51, "compositor_name", [](HeadlessPlatform& p) { EXPECT_EQ(p.compositor_name(), "headless"); }},
      {52, "app_path",
       [](HeadlessPlatform& p) { EXPECT_EQ(p.app_path().value(), std::filesystem::read_symlink("/proc/self/exe")); }},
      {53, "path_for_auxiliary_executable",
       [](HeadlessPlatform& p) {
         EXPECT_EQ(p.path_for_auxiliary_executable("helper").error(),
                   "Platform<LinuxPlatform>::path_for_auxiliary_executable is not implemented yet");
       }},
      {54, "set_cursor_style", [](HeadlessPlatform& p) { p.set_cursor_style(CursorStyle::IBeam); }},
      {55, "hide_cursor",
       [](HeadlessPlatform& p) {
         p.hide_cursor();
         EXPECT_TRUE(p.is_cursor_visible());
       }},
      {56, "is_cursor_visible", [](HeadlessPlatform& p) { EXPECT_TRUE(p.is_cursor_visible()); }},
      {57, "op_57", [](HeadlessPlatform& p) { EXPECT_FALSE(p.op_57()); }},
      {58, "read_clipboard", [](HeadlessPlatform& p) { EXPECT_EQ(p.read_clipboard(), std::nullopt); }},
      {59, "write_to_clipboard",
       [](HeadlessPlatform& p) {
         p.write_to_clipboard(ClipboardItem::from_text("copied"));
         EXPECT_EQ(p.read_clipboard(), std::nullopt);  // dropped
       }},
      {60, "read_clipboard_result",
       [](HeadlessPlatform& p) { EXPECT_EQ(p.read_clipboard_result(), ClipboardReadResult(ClipboardContents{})); }},
      {61, "read_from_primary", [](HeadlessPlatform& p) { EXPECT_EQ(p.read_from_primary(), std::nullopt); }},
      {62, "write_to_primary",
       [](HeadlessPlatform& p) {
         p.write_to_primary(ClipboardItem::from_text("selected"));
         EXPECT_EQ(p.read_from_primary(), std::nullopt);  // dropped
       }},
      {63, "write_credentials",
       [](HeadlessPlatform& p) {
         EXPECT_EQ(error_text(p.write_credentials("https://example.invalid/", "user", {1, 2})),
                   "write_credentials is not built yet on Linux");
       }},
      {64, "read_credentials",
       [](HeadlessPlatform& p) {
         EXPECT_EQ(error_text(p.read_credentials("https://example.invalid/")), "read_credentials is not built yet on Linux");
       }},
      {65, "delete_credentials",
       [](HeadlessPlatform& p) {
         EXPECT_EQ(error_text(p.delete_credentials("https://example.invalid/")), "delete_credentials is not built yet on Linux");
       }},
      {66, "keyboard_layout", [](HeadlessPlatform& p) { EXPECT_EQ(p.keyboard_layout()->name(), "unknown"); }},
      {67, "keyboard_mapper",
       [](HeadlessPlatform& p) {
         auto mapper = p.keyboard_mapper();
         EXPECT_EQ(mapper->map_keystroke("ctrl-a"), "ctrl-a");
         EXPECT_EQ(mapper->us_layout_key("a"), std::nullopt);
       }},
      {68, "on_keyboard_layout_change",
       [](HeadlessPlatform& p) {
         EXPECT_TRUE(keeps<VoidCallback>([&](auto f) { p.on_keyboard_layout_change(std::move(f)); }));
       }},
      {69, "op_69", [](HeadlessPlatform& p) { EXPECT_FALSE(keeps<VoidCallback>([&](auto f) { p.op_69(std::move(f)); })); }},
      {70, "set_gpu_requirements",
       [](HeadlessPlatform& p) {
         auto marker = std::make_shared<int>(0);
         p.set_gpu_requirements(std::any(marker));
         EXPECT_EQ(marker.use_count(), 1);  // dropped
       }},
      {71, "set_app_name",
       [](HeadlessPlatform& p) {
         EXPECT_EQ(p.client().with_common([](LinuxCommon& c) { return c.app_name; }), "zeph-ce");
         p.set_app_name("quarn");
         EXPECT_EQ(p.client().with_common([](LinuxCommon& c) { return c.app_name; }), "quarn");
       }},
      {72, "op_72", [](HeadlessPlatform& p) { EXPECT_FALSE(p.op_72()); }},
      {73, "op_73", [](HeadlessPlatform& p) { p.op_73(); }},
  };
  return rows;
}

TEST(HeadlessPlatform, EachPositionAnswersAsOnLinuxWithoutADisplay) {
  capture_logs();
  ASSERT_EQ(positions().size(), 73u);
  int expected_number = 1;
  for (const Position& position : positions()) {
    SCOPED_TRACE(std::to_string(position.number) + " " + position.name);
    EXPECT_EQ(position.number, expected_number++);  // the table keeps the interface's order
    auto platform = make_platform();
    forget_logs();
    position.check(*platform);
    EXPECT_EQ(platform_logs(), position.logs);
  }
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
  foundation_testing::TempDir temp;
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
    foundation_testing::BackgroundChild child({.argv = {"/bin/sh", "-c", "OLD_PID=$$ exec \"$0\" \"$1\"",
                                                   foundation_testing::self_executable(), filter},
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
    foundation_testing::BackgroundChild child({.argv = {foundation_testing::self_executable(), filter},
                                          .environment = std::vector<std::string>{
                                              "ZEPH_RESTART_CHILD=" + temp.path().string(), "ZEPH_RESTART_MODE=no path"}});
    auto result = child.wait(20s);
    ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("Restarting process, using app path: \"" + foundation_testing::self_executable() + "\"\n"),
              std::string::npos)
        << result.out;
  }
  // A spawn that fails is logged and the process goes on. Process limits
  // bind only an unprivileged user.
  {
    auto result = foundation_testing::run_child(
        {.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", foundation_testing::self_executable(), filter},
         .environment = std::vector<std::string>{"ZEPH_RESTART_CHILD=" + temp.path().string(), "ZEPH_RESTART_MODE=no spawn"}});
    ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("error|zeph_ce_linux::linux::platform|failed to spawn restart script: "), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("pid="), std::string::npos);
  }
}

// Without /proc the running executable's path cannot be read: restart logs
// that and the program keeps running. The child runs in a mount namespace of
// its own, where an empty file system hides /proc.
TEST(HeadlessPlatformRestart, WithoutTheAppPathItLogsTheErrorAndKeepsRunning) {
  if (std::getenv("ZEPH_NO_PROC_CHILD")) {
    capture_logs();
    auto platform = make_platform();
    ASSERT_FALSE(platform->app_path().has_value());
    bool went_on = false;
    platform->run([&] {
      platform->restart(std::nullopt, {"a"});
      platform->foreground_executor()
          .spawn([&]() -> Async<void> {
            went_on = true;
            platform->quit();
            co_return;
          })
          .detach();
    });
    EXPECT_TRUE(went_on);  // the loop was not stopped
    std::lock_guard lock(log_mutex);
    for (const auto& line : log_lines) std::printf("%s\n", line.c_str());
    return;
  }
  auto result = foundation_testing::run_child(
      {.argv = {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                "mount -t tmpfs none /proc && exec \"$0\" \"$1\"", foundation_testing::self_executable(),
                "--gtest_filter=HeadlessPlatformRestart.WithoutTheAppPathItLogsTheErrorAndKeepsRunning"},
       .environment = std::vector<std::string>{"ZEPH_NO_PROC_CHILD=1", "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(result.out.find("error|zeph_ce_linux::linux::platform|Failed to get app path: No such file or directory (os error 2)\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Restarting process"), std::string::npos) << result.out;
}

TEST(RestartText, PathsAreQuotedAndEscaped) {
  EXPECT_EQ(foundation::debug_quoted(std::filesystem::path("/usr/bin/quarn").native()), "\"/usr/bin/quarn\"");
  EXPECT_EQ(foundation::debug_quoted(std::filesystem::path("/tmp/a \"b\"\\c\n").native()), "\"/tmp/a \\\"b\\\"\\\\c\\n\"");
}

}  // namespace
}  // namespace zeph_ce_linux::linux::platform
