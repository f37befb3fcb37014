// The container kinds beside the div: an anchored overlay kept inside the
// window, an image-cache scope around its subtree, and the empty element.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/frame_draw_fixture.hpp"
#include "zeph/elements/containers.hpp"
#include "zeph/elements/div/div.hpp"

namespace zeph::testing {
namespace {

using element::ElementDrawPhase;
using elements::div::div;
using style::Length;

struct ContainersTest : FrameDrawFixture {};

TEST_F(ContainersTest, AnAnchoredOverlayNearTheRightEdgeFlipsInsideTheWindow) {
  content = [this](Window&, App&) {
    elements::anchored::Anchored overlay;
    overlay.placement.fit.mode = window::AnchorFit::Mode::Flip;
    overlay.placement.anchor = geometry::Point<float>{790, 0};
    return AnyElement::make(div()
                                .size(Length::pixels(800), Length::pixels(600))
                                .child(std::move(overlay).child(leaf("menu", 100, 40))));
  };
  draw();
  const PhaseView* menu = journal->find("menu", ElementDrawPhase::Prepainted);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->bounds.origin.x, 690);
  EXPECT_LE(menu->bounds.origin.x + menu->bounds.size.width, 800);
}

struct Cache {};

TEST_F(ContainersTest, AnImageCacheScopeCoversItsSubtreeAndReleasesItsHandle) {
  app::Entity<Cache> cache;
  cell->update([&](App& app) { cache = app.new_entity<Cache>([](auto&) { return Cache{}; }); });
  const auto handles = [&] { return cache.table().lock()->count(cache.entity_id()); };
  const std::uint64_t before = handles();
  std::vector<std::size_t> depths;
  content = [&](Window&, App&) {
    FakeLeaf image = leaf("image");
    image.during_prepaint = [&](Window& w, App&) { depths.push_back(w.draw_context.image_cache_stack.size()); };
    image.during_paint = [&](element::Bounds, Window& w, App&) {
      depths.push_back(w.draw_context.image_cache_stack.size());
    };
    elements::image_cache::ImageCacheElement scope;
    scope.cache = window::ImageCacheEntry{cache, type_identity<Cache>()};
    return AnyElement::make(std::move(scope).child(std::move(image)));
  };
  draw();
  EXPECT_EQ(depths, (std::vector<std::size_t>{1, 1}));
  with_window([](Window& w, App&) { EXPECT_TRUE(w.draw_context.image_cache_stack.empty()); });
  content = nullptr;
  draw();
  EXPECT_EQ(handles(), before);
}

TEST_F(ContainersTest, AnEmptyElementTakesNoRoom) {
  content = [this](Window&, App&) {
    return AnyElement::make(div().flex().child(element::Empty{}).child(leaf("after", 10, 10)));
  };
  draw();
  EXPECT_EQ(journal->find("after", ElementDrawPhase::Prepainted)->bounds.origin.x, 0);
}

}  // namespace
}  // namespace zeph::testing
