#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <map>
#include <set>

#include "test_platform.hpp"
#include "zeph/action.hpp"
#include "zeph/app.hpp"
#include "zeph/platform_scheduler.hpp"
#include "zeph/queue.hpp"

#include <nlohmann/json.hpp>

namespace zeph {
namespace {

using namespace std::chrono_literals;
using zeph_scheduler::Async;
using zeph_scheduler::Future;
using zeph_scheduler::Priority;

TEST(RunQueue, DrawsFollowTheWeightsOfTheNonEmptyLanes) {
  auto [sender, receiver] = queue::priority_queue<int>();
  // Only `low`: no draw is needed, order is kept.
  sender.send(Priority::Low, 1);
  sender.send(Priority::Low, 2);
  EXPECT_EQ(receiver.try_pop(), 1);
  EXPECT_EQ(receiver.try_pop(), 2);

  // All three kept full: about 60/30/10.
  std::map<int, int> taken;
  for (int i = 0; i < 3; ++i) {
    sender.send(Priority::High, 1);
    sender.send(Priority::Medium, 2);
    sender.send(Priority::Low, 3);
  }
  for (int i = 0; i < 10000; ++i) {
    int lane = *receiver.try_pop();
    ++taken[lane];
    sender.send(static_cast<Priority>(lane), lane);
  }
  EXPECT_NEAR(taken[1], 6000, 300);
  EXPECT_NEAR(taken[2], 3000, 300);
  EXPECT_NEAR(taken[3], 1000, 200);
}

TEST(RunQueue, CopiesOfAReceiverDrawTheSameSequence) {
  auto [sender, receiver] = queue::priority_queue<int>();
  auto a = receiver.clone();
  auto b = receiver.clone();
  std::vector<int> from_a, from_b;
  for (auto* r : {&a, &b}) {
    for (int i = 0; i < 50; ++i) {
      sender.send(Priority::High, 1);
      sender.send(Priority::Medium, 2);
      sender.send(Priority::Low, 3);
    }
    auto& out = r == &a ? from_a : from_b;
    while (auto item = r->try_pop()) out.push_back(*item);
  }
  EXPECT_EQ(from_a, from_b);
}

TEST(RunQueue, EndOfSendersAndReceivers) {
  auto state = std::make_shared<queue::PriorityQueueState<int>>();
  std::optional<queue::PriorityQueueSender<int>> sender(std::in_place, state);
  {
    queue::PriorityQueueReceiver<int> receiver(state);
    EXPECT_FALSE(receiver.try_pop());
    EXPECT_FALSE(receiver.finished());
    sender.reset();
    EXPECT_FALSE(receiver.try_pop());
    EXPECT_TRUE(receiver.finished());
    EXPECT_FALSE(receiver.recv());
  }
  queue::PriorityQueueSender<int> late(state);
  EXPECT_EQ(late.send(Priority::High, 5), 5);  // no receiver: handed back
}

TEST(RunQueue, RecvWaitsForASend) {
  auto [sender, receiver] = queue::priority_queue<int>();
  std::thread producer([&sender] {
    std::this_thread::sleep_for(20ms);
    sender.send(Priority::Medium, 7);
  });
  EXPECT_EQ(receiver.recv(), 7);
  producer.join();
}

TEST(RunQueue, RealtimeWorkIsNeverQueued) {
  auto [sender, receiver] = queue::priority_queue<int>();
  EXPECT_DEATH(sender.send(Priority::Realtime, 1),
               "internal error: entered unreachable code: Realtime audio priority runs on a dedicated thread and is "
               "never queued");
}

struct SchedulerTest : ::testing::Test {
  std::shared_ptr<testing::TestPlatform> platform = std::make_shared<testing::TestPlatform>(3);
  zeph_scheduler::executor::BackgroundExecutor& background = platform->executors.background;
  zeph_scheduler::executor::ForegroundExecutor& foreground = platform->executors.foreground;
};

TEST_F(SchedulerTest, BackgroundTasksRunOnNamedWorkersAndTimersOnTheTimerThread) {
  auto thread_name = []() -> std::string {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
  };
  auto work = background.spawn([&]() -> Async<std::string> { co_return thread_name(); });
  auto after_timer = background.spawn([&, this]() -> Async<std::string> {
    co_await background.timer(5ms);
    co_return thread_name();
  });
  auto names = foreground.block(Future<std::pair<std::string, std::string>>(
      [](auto a, auto b) -> Async<std::pair<std::string, std::string>> {
        auto first = co_await std::move(a);
        auto second = co_await std::move(b);
        co_return std::pair{first, second};
      }(std::move(work), std::move(after_timer))));
  EXPECT_TRUE(names.first.starts_with("Worker-")) << names.first;
  // The timer's own task completes on the timer thread; the task awaiting it
  // is then woken onto a worker.
  EXPECT_TRUE(names.second.starts_with("Worker-")) << names.second;
}

TEST_F(SchedulerTest, BlockWithTimeout) {
  // Ready at once: no parking.
  auto ready = foreground.block_with_timeout(0ns, Future<int>([]() -> Async<int> { co_return 3; }()));
  EXPECT_EQ(ready, 3);
  // Never ready: the partly run future comes back after the timeout.
  auto [tx, rx] = zeph_scheduler::channel::unbounded<int>();
  auto start = std::chrono::steady_clock::now();
  auto pending = foreground.block_with_timeout(30ms, Future<int>([](zeph_scheduler::channel::Receiver<int> inbox) -> Async<int> {
                                                  co_return (co_await inbox.recv()).value_or(0);
                                                }(std::move(rx))));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  ASSERT_FALSE(pending);
  tx.send(8);
  auto resumed = foreground.block_with_timeout(1s, std::move(pending.error()));
  EXPECT_EQ(resumed, 8);
}

TEST_F(SchedulerTest, DeadlineOverflowStops) {
  EXPECT_DEATH((void)foreground.block_with_timeout(std::chrono::nanoseconds::max(), Future<int>([]() -> Async<int> {
                                                     co_await zeph_scheduler::channel::unbounded<int>().second.recv();
                                                     co_return 1;
                                                   }())),
               "overflow when adding duration to instant");
}

TEST_F(SchedulerTest, SessionsAreNumberedPerScheduler) {
  EXPECT_EQ(foreground.session_id().value, 0);
  EXPECT_EQ(foreground.scheduler()->next_session_id().value, 1);
  EXPECT_EQ(background.scheduler()->next_session_id().value, 0);
}

TEST_F(SchedulerTest, ManyBackgroundTasksEachRunOnce) {
  std::atomic<int> runs{0};
  std::vector<zeph_scheduler::executor::Task<int>> tasks;
  for (int i = 0; i < 2000; ++i) {
    tasks.push_back(background.spawn([&runs, i]() -> Async<int> {
      ++runs;
      co_return i;
    }));
  }
  long sum = foreground.block(Future<long>([](auto spawned) -> Async<long> {
    long total = 0;
    for (auto& task : spawned) total += co_await std::move(task);
    co_return total;
  }(std::move(tasks))));
  EXPECT_EQ(runs.load(), 2000);
  EXPECT_EQ(sum, 1999L * 2000 / 2);
}

// Assets: a kind whose load counts how often it ran.
std::atomic<int> image_loads{0};
struct ImageAsset {
  using Source = std::string;
  using Output = std::size_t;
  static Async<std::size_t> load(std::string source, app::App&) {
    ++image_loads;
    co_return source.size();
  }
};
struct SvgAsset {
  using Source = std::string;
  using Output = std::string;
  static Async<std::string> load(std::string source, app::App&) { co_return "svg:" + source; }
};

TEST_F(SchedulerTest, AssetLoadsAreSharedPerKindAndSource) {
  image_loads = 0;
  auto cell = app::App::create(platform);
  auto [first, started] = cell->update([](app::App& app) { return app.fetch_asset<ImageAsset>("logo.png"); });
  auto [second, again] = cell->update([](app::App& app) { return app.fetch_asset<ImageAsset>("logo.png"); });
  auto [svg, svg_started] = cell->update([](app::App& app) { return app.fetch_asset<SvgAsset>("logo.png"); });
  EXPECT_TRUE(started);
  EXPECT_FALSE(again);
  EXPECT_TRUE(svg_started);
  EXPECT_TRUE(platform->dispatcher->run_until([&] { return first.peek().has_value() && second.peek().has_value(); }));
  EXPECT_EQ(first.peek(), 8u);
  EXPECT_EQ(second.peek(), 8u);
  EXPECT_TRUE(platform->dispatcher->run_until([&] { return svg.peek().has_value(); }));
  EXPECT_EQ(svg.peek(), "svg:logo.png");
  auto finished = cell->update([](app::App& app) { return app.fetch_asset<ImageAsset>("logo.png").second; });
  EXPECT_FALSE(finished);
  EXPECT_EQ(image_loads.load(), 1);

  cell->update([](app::App& app) { app.remove_asset<ImageAsset>("logo.png"); });
  auto [fresh, restarted] = cell->update([](app::App& app) { return app.fetch_asset<ImageAsset>("logo.png"); });
  EXPECT_TRUE(restarted);
  EXPECT_EQ(first.peek(), 8u);  // the old holders keep their output
  EXPECT_TRUE(platform->dispatcher->run_until([&] { return fresh.peek().has_value(); }));
  EXPECT_EQ(image_loads.load(), 2);
}

// Actions.
struct Quit : action::UnitAction<Quit> {
  static constexpr std::string_view action_name = "quarn::Quit";
};
const action::Registrar<Quit> quit_registrar;

TEST(Actions, RegistryHoldsTheFrameworkActionsAndRegisteredOnes) {
  auto registry = action::ActionRegistry::collect();
  for (auto name : {"ombril::NoAction", "ombril::Unbind", "quarn::Quit"}) EXPECT_TRUE(registry.by_name.contains(name)) << name;
  EXPECT_EQ(registry.documentation.size(), 2u);
  EXPECT_EQ(registry.names_by_type_id.at(type_identity<Quit>()), "quarn::Quit");

  for (const auto& input : {nlohmann::json(nullptr), nlohmann::json(3), nlohmann::json::object()}) {
    auto built = registry.build_action("quarn::Quit", input);
    ASSERT_TRUE(built);
    EXPECT_TRUE((*built)->equals(Quit{}));
  }
  auto unbind = registry.build_action("ombril::Unbind", "quarn::Quit");
  auto same = registry.build_action("ombril::Unbind", "quarn::Quit");
  auto other = registry.build_action("ombril::Unbind", "quarn::Copy");
  ASSERT_TRUE(unbind && same && other);
  EXPECT_TRUE((*unbind)->equals(**same));
  EXPECT_FALSE((*unbind)->equals(**other));
  EXPECT_FALSE(registry.build_action("ombril::Unbind", 5));
  auto no_action = registry.build_action("ombril::NoAction", nullptr);
  EXPECT_FALSE((*no_action)->equals(**unbind));
  EXPECT_FALSE((*unbind)->equals(**no_action));
  auto schema = registry.by_name.at("ombril::Unbind").json_schema();
  ASSERT_TRUE(schema);
  EXPECT_EQ((*schema)["type"], "string");
}

TEST(Actions, DuplicatesStopTheProgram) {
  static action::ActionRegistration a{[] { return action::unit_action_metadata<Quit>(); }};
  static action::ActionRegistration b{[] {
    auto metadata = action::unit_action_metadata<Quit>();
    metadata.name = "quarn::Other";
    metadata.deprecated_aliases = {"quarn::Alias", "quarn::Alias"};
    return metadata;
  }};
  a.next = nullptr;
  b.next = &a;
  EXPECT_DEATH(action::ActionRegistry::collect_from(&b),
               "Action with name `quarn::Alias` already registered. `quarn::Alias` is specified in "
               "`#\\[action\\(deprecated_aliases = \\[...\\]\\)\\]` for action `quarn::Other`.");
  static action::ActionRegistration c{[] { return action::unit_action_metadata<Quit>(); }};
  c.next = &a;
  EXPECT_DEATH(action::ActionRegistry::collect_from(&c), "Action with name `quarn::Quit` already registered \\(might be");

  static action::ActionRegistration d{[] {
    auto metadata = action::unit_action_metadata<Quit>();
    metadata.name = "quarn::Renamed";
    metadata.deprecated_aliases = {"quarn::Old", "quarn::Older"};
    return metadata;
  }};
  d.next = nullptr;
  auto registry = action::ActionRegistry::collect_from(&d);
  EXPECT_EQ(registry.all_names, (std::vector<std::string_view>{"quarn::Old", "quarn::Older", "quarn::Renamed"}));
  EXPECT_EQ(registry.deprecated_aliases.at("quarn::Old"), "quarn::Renamed");
}

action::ActionMetadata quit_named(std::string_view name, std::vector<std::string_view> aliases = {}) {
  auto metadata = action::unit_action_metadata<Quit>();
  metadata.name = name;
  metadata.deprecated_aliases = std::move(aliases);
  return metadata;
}

TEST(Actions, AClashWithAnythingMetEarlierInTheWalkStopsTheProgram) {
  struct Case {
    const char* what;
    action::ActionMetadata (*walked_first)();
    action::ActionMetadata (*walked_second)();
    const char* message;
  };
  const Case cases[] = {
      {"a name equal to an earlier alias", [] { return quit_named("quarn::Other", {"quarn::Alias"}); },
       [] { return quit_named("quarn::Alias"); }, "Action with name `quarn::Alias` already registered \\(might be"},
      {"an alias equal to an earlier name", [] { return quit_named("quarn::Quit"); },
       [] { return quit_named("quarn::Other", {"quarn::Quit"}); },
       "Action with name `quarn::Quit` already registered. `quarn::Quit` is specified in .* for action `quarn::Other`\\."},
      {"an alias equal to its own name", [] { return quit_named("quarn::Self", {"quarn::Self"}); }, nullptr,
       "Action with name `quarn::Self` already registered. `quarn::Self` is specified in .* for action `quarn::Self`\\."},
  };
  for (const Case& c : cases) {
    action::ActionRegistration second{c.walked_second};
    action::ActionRegistration first{c.walked_first, c.walked_second ? &second : nullptr};
    EXPECT_DEATH(action::ActionRegistry::collect_from(&first), c.message) << c.what;
  }
}

TEST(Actions, CollectKeepsEveryNameOfATypeAndMapsItsIdentityToTheLastOne) {
  auto empty = action::ActionRegistry::collect_from(nullptr);
  EXPECT_TRUE(empty.all_names.empty());
  EXPECT_TRUE(empty.by_name.empty() && empty.names_by_type_id.empty() && empty.deprecated_aliases.empty() &&
              empty.notices.empty() && empty.documentation.empty());

  action::ActionRegistration later{[] { return quit_named("quarn::Later"); }};
  action::ActionRegistration newest{[] { return quit_named("quarn::Newest"); }, &later};
  auto registry = action::ActionRegistry::collect_from(&newest);
  EXPECT_EQ(registry.all_names, (std::vector<std::string_view>{"quarn::Newest", "quarn::Later"}));
  EXPECT_TRUE(registry.by_name.contains("quarn::Newest") && registry.by_name.contains("quarn::Later"));
  EXPECT_EQ(registry.names_by_type_id.size(), 1u);
  EXPECT_EQ(registry.names_by_type_id.at(type_identity<Quit>()), "quarn::Later");
}

}  // namespace
}  // namespace zeph
