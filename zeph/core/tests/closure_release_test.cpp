#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "test_platform.hpp"
#include "zeph/app.hpp"

namespace zeph::app {
namespace {

using async_context::AsyncApp;
using context::Context;
using namespace std::chrono_literals;

struct Model {
  int value = 0;
};

// Counts its own destruction: a closure that carries one shows up in the
// count once it is released, and a second release shows up too.
struct Probe {
  std::shared_ptr<int> count;
  explicit Probe(std::shared_ptr<int> c) : count(std::move(c)) {}
  Probe(Probe&& other) noexcept : count(std::move(other.count)) {}
  Probe(const Probe&) = delete;
  ~Probe() {
    if (count) ++*count;
  }
};

struct World {
  std::shared_ptr<testing::TestPlatform> platform = std::make_shared<testing::TestPlatform>();
  std::shared_ptr<AppCell> cell = App::create(platform);
  std::shared_ptr<int> releases = std::make_shared<int>(0);
  Entity<Model> model() {
    return cell->update([](App& app) { return app.new_entity<Model>([](auto&) { return Model{}; }); });
  }
  Probe probe() { return Probe(releases); }
};

// Every kind of closure the application keeps, on the paths that end it.
TEST(ClosureRelease, EveryClosureIsReleasedExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void(World&)> scenario;
  };
  const Case cases[] = {
      {"observer whose subscription is dropped",
       [](World& w) {
         auto entity = w.model();
         auto subscription = w.cell->update([&](App& app) { return app.observe(entity, [p = w.probe()](Entity<Model>, App&) { return true; }); });
         subscription = Subscription();
       }},
      {"observer that answers false",
       [](World& w) {
         auto entity = w.model();
         w.cell->update([&](App& app) { app.observe(entity, [p = w.probe()](Entity<Model>, App&) { return false; }).detach(); });
         w.cell->update([&](App& app) { app.notify(entity.entity_id()); });
       }},
      {"observer of an entity that is released",
       [](World& w) {
         auto entity = w.model();
         w.cell->update([&](App& app) { app.observe(entity, [p = w.probe()](Entity<Model>, App&) { return true; }).detach(); });
         entity = Entity<Model>();
         w.cell->update([](App&) {});
       }},
      {"release listener that runs",
       [](World& w) {
         auto entity = w.model();
         int calls = 0;
         w.cell->update([&](App& app) { app.on_release(entity, [&calls, p = w.probe()](Model&, App&) { ++calls; }).detach(); });
         entity = Entity<Model>();
         w.cell->update([](App&) {});
         EXPECT_EQ(calls, 1);
       }},
      {"release listener of a context whose entity went first",
       [](World& w) {
         auto watcher = w.model();
         auto watched = w.model();
         w.cell->update([&](App& app) {
           watcher.update(app, [&](Model&, Context<Model>& cx) {
             cx.observe_release(watched, [p = w.probe()](Model&, Model&, Context<Model>&) {}).detach();
           });
         });
         watcher = Entity<Model>();
         w.cell->update([](App&) {});
         watched = Entity<Model>();
         w.cell->update([](App&) {});
       }},
      {"event listener of a released entity",
       [](World& w) {
         auto entity = w.model();
         w.cell->update([&](App& app) { app.subscribe_event<int>(entity.entity_id(), [p = w.probe()](const int&, App&) { return true; }).detach(); });
         entity = Entity<Model>();
         w.cell->update([](App&) {});
       }},
      {"quit observer",
       [](World& w) {
         w.cell->update([&](App& app) { app.on_app_quit([p = w.probe()](App&) -> Async<void> { co_return; }).detach(); });
         App::quit_sequence(w.cell, 10s);
       }},
      {"window update refused while quitting",
       [](World& w) {
         auto id = w.cell->update([](App& app) { return app.insert_window(testing::make_window(app)); });
         auto cx = w.cell->borrow_mut()->to_async();
         App::quit_sequence(w.cell, 10s);
         (void)cx.update_window({id, {}}, [p = w.probe()](view::AnyView, window::Window&, App&) {});
       }},
      {"task of an entity spawned and run",
       [](World& w) {
         auto entity = w.model();
         w.cell->update([&](App& app) {
           entity.update(app, [&](Model&, Context<Model>& cx) {
             cx.spawn([p = w.probe()](WeakEntity<Model>, AsyncApp) -> Async<void> { co_return; }).detach();
           });
         });
         w.platform->dispatcher->run_until_parked();
       }},
      {"task dropped before it ran",
       [](World& w) {
         auto task = w.cell->update([&](App& app) { return app.spawn([p = w.probe()](AsyncApp) -> Async<void> { co_return; }); });
         task = Task<void>();
         w.platform->dispatcher->run_until_parked();
       }},
      {"task that outlives the application",
       [](World& w) {
         auto [tx, rx] = zeph_scheduler::channel::unbounded<int>();
         std::optional<AppResult<int>> outcome;
         w.cell->update([&](App& app) {
           app.spawn([&outcome, p = w.probe(), rx = std::move(rx)](AsyncApp cx) mutable -> Async<void> {
                (void)co_await rx.recv();
                outcome = cx.update([](App&) { return 1; });
              }).detach();
         });
         w.platform->dispatcher->run_until_parked();
         w.platform->quit_requested = nullptr;
         w.cell.reset();
         tx.send(1);
         w.platform->dispatcher->run_until_parked();
         ASSERT_TRUE(outcome.has_value());
         EXPECT_EQ(outcome->error().text(), "app was released");
       }},
      {"deferred activation of an observer whose update is the last",
       [](World& w) {
         auto entity = w.model();
         w.cell->update([&](App& app) {
           auto dropped_at_once = app.observe(entity, [p = w.probe()](Entity<Model>, App&) { return true; });
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.scenario(w);
    EXPECT_EQ(*w.releases, 1);
  }
}

}  // namespace
}  // namespace zeph::app
