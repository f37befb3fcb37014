// Work a window puts off: a posted action reaches the element focused when
// it was posted, discarded pending input tells its observers after the
// update, and the next-frame notify and signal callbacks.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/frame_draw_fixture.hpp"
#include "support/log_capture.hpp"
#include "zeph/action.hpp"

namespace zeph::window {
namespace {

using app::App;

// Counts its releases, so a test sees the posted action let go.
struct Probe : action::UnitAction<Probe> {
  static constexpr std::string_view action_name = "test::Probe";
  std::shared_ptr<int> releases;
  explicit Probe(std::shared_ptr<int> r = nullptr) : releases(std::move(r)) {}
  ~Probe() override {
    if (releases) ++*releases;
  }
};

struct RoutingWindow : Window {
  std::vector<DispatchNodeId> routed;
  void route_action(DispatchNodeId node, const action::Action&, App&) override { routed.push_back(node); }
};

struct WindowCallbacksTest : ::testing::Test {
  std::shared_ptr<zeph::testing::TestPlatform> platform = std::make_shared<zeph::testing::TestPlatform>();
  std::shared_ptr<app::AppCell> cell = App::create(platform);
  WindowId id;
  RoutingWindow* window = nullptr;  // owned by the application
  std::optional<FocusHandle> first, second;

  void SetUp() override {
    cell->update([&](App& app) {
      auto made = std::make_unique<RoutingWindow>();
      made->root_view = zeph::testing::make_window(app)->root_view;
      window = made.get();
      id = app.insert_window(std::move(made));
      first = FocusHandle::create(app.focus_table());
      second = FocusHandle::create(app.focus_table());
    });
    // The shown frame: a root node with the two focusable nodes under it.
    key_dispatch::DispatchTree& tree = window->rendered_frame().dispatch_tree;
    tree.push_node();
    tree.push_node();
    tree.set_focus_id(first->id());
    tree.pop_node();
    tree.push_node();
    tree.set_focus_id(second->id());
    tree.pop_node();
    tree.pop_node();
  }
  template <class F>
  void with_window(F&& f) {
    cell->update([&](App& app) {
      ASSERT_TRUE(app.update_window_id(id, [&](view::AnyView, Window& w, App& a) { f(w, a); }).has_value());
    });
  }
};

TEST_F(WindowCallbacksTest, APostedActionGoesToTheFocusCapturedWhenItWasPosted) {
  auto releases = std::make_shared<int>(0);
  with_window([&](Window& w, App& app) {
    w.focus(*first, app);
    w.post_action(std::make_unique<Probe>(releases), app);
    w.focus(*second, app);
    w.post_action(std::make_unique<Probe>(releases), app);
    w.blur(app);
    w.post_action(std::make_unique<Probe>(releases), app);
    EXPECT_TRUE(window->routed.empty()) << "nothing is routed before the update ends";
  });
  EXPECT_EQ(window->routed, (std::vector<DispatchNodeId>{1, 2, 0})) << "no focus: the root";
  EXPECT_EQ(*releases, 3);
}

TEST_F(WindowCallbacksTest, AnActionPostedToAWindowThatCloses) {
  zeph::testing::LogCapture logs;
  auto releases = std::make_shared<int>(0);
  with_window([&](Window& w, App& app) {
    w.post_action(std::make_unique<Probe>(releases), app);
    w.removed = true;
  });
  EXPECT_EQ(*releases, 1) << "the action is released";
  const auto messages = logs.messages("zeph::window::window_callbacks");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "window not found");
  EXPECT_EQ(logs.places()[0].file, "zeph/core/src/window/window_callbacks.cpp");
}

TEST_F(WindowCallbacksTest, DiscardedPendingInputTellsItsObserversAfterTheUpdate) {
  int told = 0;
  with_window([&](Window& w, App& app) {
    auto [subscription, activate] = w.pending_input_observers.insert(subscription::Unit{}, [&](Window&, App&) {
      ++told;
      return true;
    });
    activate();
    std::move(subscription).detach();
    w.clear_pending_input(app);
  });
  EXPECT_EQ(told, 0) << "nothing was pending";
  with_window([&](Window& w, App& app) {
    w.pending_keystrokes = PendingKeystrokes{};
    w.clear_pending_input(app);
    EXPECT_FALSE(w.pending_keystrokes.has_value());
    EXPECT_EQ(told, 0);
  });
  EXPECT_EQ(told, 1);
}

struct NextFrameCallbacksTest : zeph::testing::FrameDrawFixture {};

TEST_F(NextFrameCallbacksTest, NotifyAndSignalCallbacksRunAtTheNextFrame) {
  struct Model {};
  std::optional<app::Entity<Model>> model;
  int notified = 0;
  auto [sender, receiver] = zeph_scheduler::channel::oneshot<subscription::Unit>();
  auto [dropped_sender, dropped_receiver] = zeph_scheduler::channel::oneshot<subscription::Unit>();
  cell->update([&](App& app) {
    model = app.new_entity<Model>([](auto&) { return Model{}; });
    std::move(app.observe(*model, [&](app::Entity<Model>, App&) {
      ++notified;
      return true;
    })).detach();
  });
  with_window([&](Window& window, App&) {
    window.queue_next_frame_callback(next_frame_notify(model->entity_id()));
    window.queue_next_frame_callback(next_frame_signal(std::move(sender)));
    window.queue_next_frame_callback(next_frame_signal(std::move(dropped_sender)));
  });
  { auto gone = std::move(dropped_receiver); }
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(receiver.try_recv().first, zeph_scheduler::channel::Receiver<subscription::Unit>::TryRecv::Empty);
  handle_frame_request(*handler, false, false);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(receiver.try_recv().first, zeph_scheduler::channel::Receiver<subscription::Unit>::TryRecv::Value);
}

}  // namespace
}  // namespace zeph::window
