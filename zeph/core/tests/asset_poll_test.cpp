// Assets polled from a draw: one shared load per source, a redraw of the view
// that started it once it finishes on a worker, and nothing waited for.

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/frame_draw_fixture.hpp"
#include "zeph/window/poll_asset.hpp"

namespace zeph::testing {
namespace {

using Loaded = std::expected<std::string, std::string>;

std::atomic<int> gated_loads{0};
std::mutex gate;  // held by the test until the loads may finish

// Loads on a background worker once the gate opens; a source starting with
// "bad" fails.
struct GatedAsset {
  using Source = std::string;
  using Output = Loaded;
  static zeph_scheduler::Async<Loaded> load(std::string source, App&) {
    ++gated_loads;
    std::lock_guard wait(gate);
    if (source.starts_with("bad")) co_return std::unexpected("cannot load " + source);
    co_return "loaded:" + source;
  }
};

struct AssetPollTest : FrameDrawFixture {
  std::string source = "logo";
  std::vector<std::optional<Loaded>> seen;

  void SetUp() override {
    FrameDrawFixture::SetUp();
    gated_loads = 0;
    content = [this](Window&, App& app) {
      // A view's render reads its own entity, so its notify reaches the window.
      app.entity_map().mark_accessed(root_view.as_u64());
      FakeContainer root{"root", std::nullopt, fixed_size(200, 100), journal, {}};
      for (const char* name : {"first", "second"}) {
        FakeLeaf image = leaf(name);
        image.during_prepaint = [this](Window& w, App& a) { seen.push_back(w.poll_asset<GatedAsset>(source, a)); };
        root.children.push_back(AnyElement::make(std::move(image)));
      }
      return AnyElement::make(std::move(root));
    };
  }
  // The frames asked for a view: one per completion task that ran.
  std::size_t callbacks_queued() {
    return with_window([](Window& w, App&) { return w.next_frame_callbacks->borrow()->size(); }).value();
  }
  bool load_finished(const std::string& of) {
    return cell->update([&](App& app) { return app.fetch_asset<GatedAsset>(of).first.peek().has_value(); });
  }
};

const std::optional<Loaded> kNothing;

TEST_F(AssetPollTest, TwoElementsShareOneLoadAndShowItInTheFrameAfterItFinished) {
  std::unique_lock held(gate);
  draw();
  EXPECT_EQ(seen, (std::vector<std::optional<Loaded>>{kNothing, kNothing}));
  held.unlock();
  ASSERT_TRUE(platform->dispatcher->run_until([&] { return callbacks_queued(); }));
  platform->dispatcher->run_until_parked();
  EXPECT_EQ(gated_loads.load(), 1);
  EXPECT_EQ(callbacks_queued(), 1u);  // one task, one frame asked for
  seen.clear();
  // Not forced: the queued notify of the root view is what makes it draw.
  window::handle_frame_request(*handler, false, false);
  const std::optional<Loaded> logo = Loaded("loaded:logo");
  EXPECT_EQ(seen, (std::vector<std::optional<Loaded>>{logo, logo}));

  // A finished load: the result at once, and no task.
  seen.clear();
  draw();
  platform->dispatcher->run_until_parked();
  EXPECT_EQ(seen, (std::vector<std::optional<Loaded>>{logo, logo}));
  EXPECT_EQ(callbacks_queued(), 0u);
  EXPECT_EQ(gated_loads.load(), 1);
}

TEST_F(AssetPollTest, AFailedLoadStillRedrawsTheViewAndHandsOverItsFailure) {
  source = "bad.png";
  std::unique_lock held(gate);
  draw();
  held.unlock();
  ASSERT_TRUE(platform->dispatcher->run_until([&] { return callbacks_queued(); }));
  EXPECT_EQ(callbacks_queued(), 1u);
  seen.clear();
  window::handle_frame_request(*handler, false, false);
  const std::optional<Loaded> failed = Loaded(std::unexpected("cannot load bad.png"));
  EXPECT_EQ(seen, (std::vector<std::optional<Loaded>>{failed, failed}));
}

TEST_F(AssetPollTest, OnlyTheWindowWhoseViewStartedTheLoadIsAskedToRedraw) {
  auto other_native = std::make_shared<TestNativeWindow>();
  WindowId other;
  cell->update([&](App& app) {
    auto window = make_window(app);
    window->platform_window = other_native;
    other = app.insert_window(std::move(window));
  });
  std::unique_lock held(gate);
  draw();
  // The other window asks for the same source while one of its views renders.
  std::optional<Loaded> other_saw = Loaded("unset");
  cell->update([&](App& app) {
    (void)app.update_window_id(other, [&](view::AnyView root, Window& w, App& a) {
      w.draw_context.rendered_view_stack.push_back(root.entity.entity_id());
      other_saw = w.poll_asset<GatedAsset>(source, a);
      w.draw_context.rendered_view_stack.clear();
    });
  });
  EXPECT_EQ(other_saw, kNothing);
  held.unlock();
  ASSERT_TRUE(platform->dispatcher->run_until([&] { return callbacks_queued(); }));
  platform->dispatcher->run_until_parked();
  EXPECT_EQ(gated_loads.load(), 1);
  EXPECT_EQ(callbacks_queued(), 1u);
  EXPECT_EQ(other_native->frame_requests, 0);
  const std::size_t other_callbacks = cell->update([&](App& app) {
    return app.update_window_id(other, [](view::AnyView, Window& w, App&) { return w.next_frame_callbacks->borrow()->size(); }).value();
  });
  EXPECT_EQ(other_callbacks, 0u);
}

TEST_F(AssetPollTest, AWindowClosedBeforeTheLoadFinishedGetsNoRedraw) {
  std::unique_lock held(gate);
  draw();
  cell->update([&](App& app) { (void)app.update_window_id(id, [](view::AnyView, Window& w, App&) { w.removed = true; }); });
  held.unlock();
  const std::size_t redraws = platform_calls("request_redraw").size();
  ASSERT_TRUE(platform->dispatcher->run_until([&] { return load_finished(source); }));
  platform->dispatcher->run_until_parked();
  EXPECT_EQ(platform_calls("request_redraw").size(), redraws);
}

}  // namespace
}  // namespace zeph::testing
