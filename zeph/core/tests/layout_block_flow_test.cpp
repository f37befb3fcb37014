// Block flow and the box model, as rectangles computed by hand from the CSS
// block rules (border-box sizing throughout).

#include <gtest/gtest.h>

#include "layout_fixture.hpp"

namespace zeph::layout::engine::testing {
namespace {

Box leaf(std::function<void(Style&)> style_of, Rectangle expected) {
  return Box{std::move(style_of), expected, {}, {}};
}

void height(Style& s, float h) { s.size.height = px(h); }

const std::vector<Fixture>& box_model_fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"fixed size", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 50}, {leaf([](Style& s) { s.size = {px(100), px(50)}; }, {0, 0, 100, 50})}}},
      {"padding", definite(800, 600),
       {[](Style& s) { s.padding = {lp(10), lp(20), lp(5), lp(15)}; },
        {0, 0, 800, 40},
        {leaf([](Style& s) { height(s, 20); }, {10, 5, 770, 20})}}},
      {"border", definite(800, 600),
       {[](Style& s) { s.border = {lp(5), lp(5), lp(3), lp(7)}; },
        {0, 0, 800, 30},
        {leaf([](Style& s) { height(s, 20); }, {5, 3, 790, 20})}}},
      {"margin", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 40},
        {leaf([](Style& s) { s.margin = {px(10), px(30), px(10), px(10)}, height(s, 20); }, {10, 10, 760, 20})}}},
      {"percent margin against the containing width", definite(800, 600),
       {[](Style& s) { s.size.width = px(400); },
        {0, 0, 400, 60},
        {leaf([](Style& s) { s.margin.top = pct(0.1f), s.margin.left = pct(0.25f), height(s, 20); },
              {100, 40, 300, 20})}}},
      {"percentages against a definite parent", definite(800, 600),
       {[](Style& s) { s.size.height = px(200); },
        {0, 0, 800, 200},
        {leaf([](Style& s) { s.size = {pct(0.5f), pct(0.25f)}; }, {0, 0, 400, 50})}}},
      {"percent height against an indefinite parent is auto", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 0}, {leaf([](Style& s) { s.size = {pct(0.5f), pct(0.5f)}; }, {0, 0, 400, 0})}}},
      {"percent padding resolves against the width", definite(800, 600),
       {[](Style& s) { s.size.width = px(200); },
        {0, 0, 200, 20},
        {leaf([](Style& s) { s.padding.top = LengthPercentage::percent(0.1f); }, {0, 0, 200, 20})}}},
      {"min over max", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 40},
        {leaf([](Style& s) { s.size = {px(100), px(10)}, s.min_size = {px(300), px(40)}, s.max_size = {px(200), px(20)}; },
              {0, 0, 300, 40})}}},
      {"max width caps a stretched block", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 10},
        {leaf([](Style& s) { s.max_size.width = px(250), height(s, 10); }, {0, 0, 250, 10})}}},
      {"border box never smaller than padding and border", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 30},
        {leaf([](Style& s) { s.size = {px(10), px(10)}, s.padding = {lp(20), lp(20), lp(15), lp(15)}; },
              {0, 0, 40, 30})}}},
      {"aspect ratio from a stretched width", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 200}, {leaf([](Style& s) { s.aspect_ratio = 4; }, {0, 0, 800, 200})}}},
      {"aspect ratio with a min width", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 100},
        {leaf([](Style& s) { s.size.width = px(100), s.min_size.width = px(200), s.aspect_ratio = 2; },
              {0, 0, 200, 100})}}},
      {"display none takes no room", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 20},
        {leaf([](Style& s) { height(s, 10); }, {0, 0, 800, 10}),
         Box{[](Style& s) { s.display = Display::None, height(s, 50); },
             {0, 0, 0, 0},
             {leaf([](Style& s) { height(s, 5); }, {0, 0, 0, 0})}},
         leaf([](Style& s) { height(s, 10); }, {0, 10, 800, 10})}}},
      {"a fixed root ignores the space", definite(800, 600),
       {[](Style& s) { s.size = {px(300), px(100)}, s.margin.left = px(7); },
        {7, 0, 300, 100},
        {leaf([](Style& s) { height(s, 10); }, {0, 0, 300, 10})}}},
  };
  return fixtures;
}

const std::vector<Fixture>& margin_collapsing_fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"siblings take the larger margin", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 50},
        {leaf([](Style& s) { s.margin.bottom = px(20), height(s, 10); }, {0, 0, 800, 10}),
         leaf([](Style& s) { s.margin.top = px(30), height(s, 10); }, {0, 40, 800, 10})}}},
      {"a negative margin subtracts", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 35},
        {leaf([](Style& s) { s.margin.bottom = px(20), height(s, 10); }, {0, 0, 800, 10}),
         leaf([](Style& s) { s.margin.top = px(-5), height(s, 10); }, {0, 25, 800, 10})}}},
      {"first child's margin moves its parent", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 30},
        {Box{[](Style&) {}, {0, 20, 800, 10}, {leaf([](Style& s) { s.margin.top = px(20), height(s, 10); }, {0, 0, 800, 10})}}}}},
      {"first child's margin and its parent's collapse", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 40},
        {Box{[](Style& s) { s.margin.top = px(30); },
             {0, 30, 800, 10},
             {leaf([](Style& s) { s.margin.top = px(20), height(s, 10); }, {0, 0, 800, 10})}}}}},
      {"padding keeps the first child's margin inside", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 31},
        {Box{[](Style& s) { s.padding.top = lp(1); },
             {0, 0, 800, 31},
             {leaf([](Style& s) { s.margin.top = px(20), height(s, 10); }, {0, 21, 800, 10})}}}}},
      {"overflow hidden keeps the first child's margin inside", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 30},
        {Box{[](Style& s) { s.overflow_x = s.overflow_y = Overflow::Hidden; },
             {0, 0, 800, 30},
             {leaf([](Style& s) { s.margin.top = px(20), height(s, 10); }, {0, 20, 800, 10})}}}}},
      {"last child's bottom margin passes through an auto height", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 40},
        {Box{[](Style&) {}, {0, 0, 800, 10}, {leaf([](Style& s) { s.margin.bottom = px(20), height(s, 10); }, {0, 0, 800, 10})}},
         leaf([](Style& s) { s.margin.top = px(5), height(s, 10); }, {0, 30, 800, 10})}}},
      {"a fixed height stops the last child's margin", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 30},
        {Box{[](Style& s) { height(s, 15); }, {0, 0, 800, 15}, {leaf([](Style& s) { s.margin.bottom = px(20), height(s, 10); }, {0, 0, 800, 10})}},
         leaf([](Style& s) { s.margin.top = px(5), height(s, 10); }, {0, 20, 800, 10})}}},
      {"an empty block lets margins through", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 45},
        {leaf([](Style& s) { s.margin.bottom = px(10), height(s, 10); }, {0, 0, 800, 10}),
         leaf([](Style& s) { s.margin.top = px(25), s.margin.bottom = px(5); }, {0, 35, 800, 0}),
         leaf([](Style& s) { s.margin.top = px(15), height(s, 10); }, {0, 35, 800, 10})}}},
  };
  return fixtures;
}

const std::vector<Fixture>& auto_margin_fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"both auto centre", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 10},
        {leaf([](Style& s) { s.size = {px(200), px(10)}, s.margin.left = s.margin.right = Dimension::automatic(); },
              {300, 0, 200, 10})}}},
      {"left auto pushes right", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 10},
        {leaf([](Style& s) { s.size = {px(200), px(10)}, s.margin.left = Dimension::automatic(); }, {600, 0, 200, 10})}}},
      {"a narrower block sits left in ltr", definite(800, 600),
       {[](Style&) {}, {0, 0, 800, 10}, {leaf([](Style& s) { s.size = {px(200), px(10)}, s.margin.right = px(50); }, {0, 0, 200, 10})}}},
      {"a narrower block sits right in rtl", definite(800, 600),
       {[](Style& s) { s.direction = Direction::Rtl; },
        {0, 0, 800, 10},
        {leaf([](Style& s) { s.size = {px(200), px(10)}, s.margin.left = px(50), s.margin.right = px(20); },
              {580, 0, 200, 10})}}},
      {"right auto in rtl keeps the left margin", definite(800, 600),
       {[](Style& s) { s.direction = Direction::Rtl; },
        {0, 0, 800, 10},
        {leaf([](Style& s) { s.size = {px(200), px(10)}, s.margin.left = px(50), s.margin.right = Dimension::automatic(); },
              {50, 0, 200, 10})}}},
  };
  return fixtures;
}

TEST(LayoutBoxModel, EachPropertyGivesItsRectangles) {
  for (const Fixture& fixture : box_model_fixtures()) run_fixture(fixture);
}

TEST(LayoutBlockFlow, MarginsCollapseWhereNothingSeparatesThem) {
  for (const Fixture& fixture : margin_collapsing_fixtures()) run_fixture(fixture);
}

TEST(LayoutBlockFlow, AutoMarginsAndDirectionPlaceNarrowBlocks) {
  for (const Fixture& fixture : auto_margin_fixtures()) run_fixture(fixture);
}

}  // namespace
}  // namespace zeph::layout::engine::testing
