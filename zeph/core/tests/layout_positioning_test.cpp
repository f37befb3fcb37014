// Absolute placement, scroll-bar gutters and measured leaves, as rectangles
// computed by hand from the CSS rules.

#include <gtest/gtest.h>

#include "layout_fixture.hpp"

namespace zeph::layout::engine::testing {
namespace {

Box leaf(std::function<void(Style&)> style_of, Rectangle expected) {
  return Box{std::move(style_of), expected, {}, {}};
}
Box measured(std::function<void(Style&)> style_of, Rectangle expected) {
  return Box{std::move(style_of), expected, {}, {30, 50, 20}};
}
void absolute(Style& s) { s.position = Position::Absolute; }

// A padded, bordered parent: border box 800 x 100, padding box 796 x 96 at (2, 2).
Box padded_parent(Direction direction, std::vector<Box> children) {
  return Box{[direction](Style& s) {
               s.direction = direction;
               s.size.height = px(100);
               s.border = {lp(2), lp(2), lp(2), lp(2)};
               s.padding = {lp(10), lp(10), lp(10), lp(10)};
             },
             {0, 0, 800, 100}, std::move(children), {}};
}

TEST(LayoutAbsolute, PlacedAgainstThePaddingBox) {
  const std::vector<Fixture> fixtures = {
      {"all insets auto: where the flow reached", definite(800, 600),
       padded_parent(Direction::Ltr,
                     {leaf([](Style& s) { s.size.height = px(30); }, {12, 12, 776, 30}),
                      leaf([](Style& s) { absolute(s), s.size = {px(50), px(20)}, s.margin.top = px(3); },
                           {12, 45, 50, 20})})},
      {"all insets auto in rtl: the right side", definite(800, 600),
       padded_parent(Direction::Rtl,
                     {leaf([](Style& s) { s.size.height = px(30); }, {12, 12, 776, 30}),
                      leaf([](Style& s) { absolute(s), s.size = {px(50), px(20)}; }, {738, 42, 50, 20})})},
      {"left and right stretch", definite(800, 600),
       padded_parent(Direction::Ltr, {leaf([](Style& s) {
                                            absolute(s), s.inset.left = px(10), s.inset.right = px(20),
                                                         s.inset.top = px(0), s.size.height = px(5);
                                          },
                                          {12, 2, 766, 5})})},
      {"percentage insets", definite(800, 600),
       padded_parent(Direction::Ltr, {leaf([](Style& s) {
                                            absolute(s), s.inset.left = pct(0.1f), s.inset.top = pct(0.5f),
                                                         s.size = {px(40), px(10)};
                                          },
                                          {81.6f, 50, 40, 10})})},
      {"right and bottom", definite(800, 600),
       padded_parent(Direction::Ltr, {leaf([](Style& s) {
                                            absolute(s), s.inset.right = px(10), s.inset.bottom = px(10),
                                                         s.size = {px(40), px(10)};
                                          },
                                          {748, 78, 40, 10})})},
      {"top and bottom stretch, percentage width", definite(800, 600),
       padded_parent(Direction::Ltr, {leaf([](Style& s) {
                                            absolute(s), s.inset.top = px(10), s.inset.bottom = px(10),
                                                         s.inset.left = px(0), s.size.width = pct(0.5f);
                                          },
                                          {2, 12, 398, 76})})},
      {"shrinks to its content", definite(800, 600),
       padded_parent(Direction::Ltr, {measured([](Style& s) { absolute(s), s.inset.left = s.inset.top = px(0); },
                                               {2, 2, 100, 10})})},
      {"takes no room in the flow", definite(800, 600),
       Box{[](Style&) {}, {0, 0, 800, 10},
           {leaf([](Style& s) { absolute(s), s.size = {px(10), px(300)}; }, {0, 0, 10, 300}),
            leaf([](Style& s) { s.size.height = px(10); }, {0, 0, 800, 10})}, {}}},
  };
  for (const Fixture& fixture : fixtures) run_fixture(fixture);
}

TEST(LayoutOverflow, ScrollKeepsAGutterForTheBar) {
  auto scroller = [](Direction direction, Overflow x, Overflow y, Rectangle expected, Rectangle child) {
    return Box{[=](Style& s) {
                 s.direction = direction;
                 s.overflow_x = x;
                 s.overflow_y = y;
                 s.scrollbar_width = 10;
               },
               expected, {leaf([](Style& s) { s.size.height = px(10); }, child)}, {}};
  };
  const std::vector<Fixture> fixtures = {
      {"vertical bar on the right", definite(800, 600),
       scroller(Direction::Ltr, Overflow::Visible, Overflow::Scroll, {0, 0, 800, 10}, {0, 0, 790, 10})},
      {"vertical bar on the left in rtl", definite(800, 600),
       scroller(Direction::Rtl, Overflow::Visible, Overflow::Scroll, {0, 0, 800, 10}, {10, 0, 790, 10})},
      {"horizontal bar at the bottom", definite(800, 600),
       scroller(Direction::Ltr, Overflow::Scroll, Overflow::Visible, {0, 0, 800, 20}, {0, 0, 800, 10})},
      {"hidden keeps no gutter", definite(800, 600),
       scroller(Direction::Ltr, Overflow::Hidden, Overflow::Hidden, {0, 0, 800, 10}, {0, 0, 800, 10})},
  };
  for (const Fixture& fixture : fixtures) run_fixture(fixture);
}

TEST(LayoutMeasuredLeaves, SizedByTheirContentInEachKindOfSpace) {
  auto holder = [](Rectangle expected, Box child) {
    return Box{[](Style&) {}, expected, {std::move(child)}, {}};
  };
  const std::vector<Fixture> fixtures = {
      {"max-content: one row", {AvailableSpace::max_content(), AvailableSpace::max_content()},
       holder({0, 0, 100, 10}, measured([](Style&) {}, {0, 0, 100, 10}))},
      {"min-content: the widest item", {AvailableSpace::min_content(), AvailableSpace::max_content()},
       holder({0, 0, 50, 30}, measured([](Style&) {}, {0, 0, 50, 30}))},
      {"definite: wraps at the width", definite(90, 600),
       holder({0, 0, 90, 20}, measured([](Style&) {}, {0, 0, 90, 20}))},
      {"padding narrows the content", definite(90, 600),
       holder({0, 0, 90, 30}, measured([](Style& s) { s.padding = {lp(5), lp(5), lp(5), lp(5)}; }, {0, 0, 90, 30}))},
      {"margins join the max-content width", {AvailableSpace::max_content(), AvailableSpace::max_content()},
       holder({0, 0, 110, 10}, measured([](Style& s) { s.margin.left = s.margin.right = px(5); }, {5, 0, 100, 10}))},
      {"a fixed width wins", {AvailableSpace::max_content(), AvailableSpace::max_content()},
       holder({0, 0, 60, 30}, measured([](Style& s) { s.size.width = px(60); }, {0, 0, 60, 30}))},
      {"a leaf without content measures nothing", definite(90, 600),
       holder({0, 0, 90, 0}, leaf([](Style&) {}, {0, 0, 90, 0}))},
  };
  for (const Fixture& fixture : fixtures) run_fixture(fixture);
}

}  // namespace
}  // namespace zeph::layout::engine::testing
