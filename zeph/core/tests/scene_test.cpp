#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene/plan.hpp"
#include "scene_builders.hpp"
#include "zeph/scene/scene.hpp"

namespace zeph::scene {
namespace {

using namespace testing;

constexpr DrawOrder kHigh = 0x80000000u;

// One token per paint operation: a kind and its order ("Q2": a quad of
// order 2), "L(" and ")" for layers, "[" and "]" for boundaries.
std::string summary(const Scene& scene) {
  std::string out;
  for (const PaintOperation& operation : scene.paint_operations()) {
    if (!out.empty()) out += ' ';
    if (std::holds_alternative<StartLayer>(operation)) {
      out += "L(";
      continue;
    }
    if (std::holds_alternative<EndLayer>(operation)) {
      out += ")";
      continue;
    }
    const Primitive& primitive = std::get<Primitive>(operation);
    static const char* const kTokens[] = {"Sh", "Q", "P", "U", "M", "S", "C", "Sf", "B", ""};
    if (const auto* boundary = std::get_if<FilterBoundary>(&primitive)) {
      out += boundary->begin ? "[" : "]";
    } else {
      out += kTokens[primitive.index()];
    }
    out += std::to_string(std::visit([](const auto& record) { return record.order; }, primitive));
  }
  return out;
}

struct InsertCase {
  std::string name;
  std::function<void(Scene&)> paint;
  std::string expected;
  std::size_t depth = 0;
  DrawOrder floor = 0;
};

TEST(SceneInsert, OrdersLayersAndFilterBoundaries) {
  const Bounds a = rect(0, 0, 10, 10);
  const Bounds far = rect(500, 500, 10, 10);
  const std::vector<InsertCase> cases = {
      {"a quad outside its mask is dropped and consumes no order",
       [&](Scene& s) {
         s.insert_primitive(quad(a, ContentMask{rect(20, 20, 5, 5), {}}));
         s.insert_primitive(quad(a));
       },
       "Q1"},
      {"zero width, or only touching the mask, is dropped",
       [&](Scene& s) {
         s.insert_primitive(quad(rect(0, 0, 0, 10)));
         s.insert_primitive(quad(a, ContentMask{rect(10, 0, 5, 5), {}}));
         s.insert_primitive(quad(rect(0, 0, 10, 10), ContentMask{rect(0, 10, 5, 5), {}}));
         s.insert_primitive(quad(a));
       },
       "Q1"},
      {"two disjoint quads share 1; a third over the first gets 2",
       [&](Scene& s) {
         s.insert_primitive(quad(a));
         s.insert_primitive(quad(far));
         s.insert_primitive(quad(rect(5, 5, 10, 10)));
       },
       "Q1 Q1 Q2"},
      {"only the clipped part of a primitive enters the tree",
       [&](Scene& s) {
         s.insert_primitive(quad(rect(0, 0, 100, 10), ContentMask{rect(0, 0, 10, 10), {}}));
         s.insert_primitive(quad(rect(50, 0, 10, 10)));
       },
       "Q1 Q1"},
      {"overlapping primitives in a layer share its order",
       [&](Scene& s) {
         s.push_layer(rect(0, 0, 100, 100));
         s.insert_primitive(quad(a));
         s.insert_primitive(monochrome(a));
         s.insert_primitive(quad(a));
         s.pop_layer();
         s.insert_primitive(quad(a));
       },
       "L( Q1 M1 Q1 ) Q2"},
      {"a layer over earlier content takes the order above it",
       [&](Scene& s) {
         s.insert_primitive(quad(a));
         s.push_layer(rect(0, 0, 100, 100));
         s.insert_primitive(quad(far));
       },
       "Q1 L( Q2"},
      {"nested layers",
       [&](Scene& s) {
         s.push_layer(rect(0, 0, 100, 100));
         s.push_layer(rect(10, 10, 10, 10));
         s.insert_primitive(quad(rect(10, 10, 5, 5)));
         s.pop_layer();
         s.insert_primitive(quad(rect(10, 10, 5, 5)));
       },
       "L( L( Q2 ) Q1"},
      {"a pop with no open layer only records itself",
       [&](Scene& s) {
         s.pop_layer();
         s.insert_primitive(quad(a));
       },
       ") Q1"},
      {"a boundary inside a layer sends later primitives of the layer through the tree, above it",
       [&](Scene& s) {
         s.push_layer(rect(0, 0, 100, 100));
         s.insert_primitive(quad(a));
         s.insert_primitive(boundary(true, a));
         s.insert_primitive(quad(a));
         s.insert_primitive(quad(rect(50, 50, 5, 5)));
         s.insert_primitive(quad(rect(50, 50, 5, 5)));
       },
       "L( Q1 [2 Q3 Q3 Q4", 1, 3},
      {"a begin boundary first in a frame gets 1 and lifts the floor to 2",
       [&](Scene& s) { s.insert_primitive(boundary(true)); }, "[1", 1, 2},
      {"a boundary clipped away is still inserted",
       [&](Scene& s) { s.insert_primitive(boundary(true, a, {}, ContentMask{rect(50, 50, 5, 5), {}})); }, "[1", 1,
       2},
      {"an end boundary with no open group leaves the depth at 0",
       [&](Scene& s) { s.insert_primitive(boundary(false)); }, "]1", 0, 2},
      {"boundaries in a row take consecutive orders",
       [&](Scene& s) {
         s.insert_primitive(quad(a));
         s.insert_primitive(boundary(true));
         s.insert_primitive(boundary(false));
       },
       "Q1 [2 ]3", 0, 4},
      {"the floor after a boundary puts far-away primitives above it",
       [&](Scene& s) {
         s.insert_primitive(quad(a));
         s.insert_primitive(boundary(true, a));
         s.insert_primitive(quad(a));
         s.insert_primitive(boundary(false, a));
         s.insert_primitive(quad(far));
         s.insert_primitive(quad(rect(900, 0, 5, 5)));
       },
       "Q1 [2 Q3 ]4 Q5 Q5", 0, 5},
      {"subpixel becomes monochrome inside a group only",
       [&](Scene& s) {
         s.insert_primitive(subpixel(a));
         s.insert_primitive(boundary(true));
         s.insert_primitive(subpixel(a));
         s.insert_primitive(boundary(true));
         s.insert_primitive(boundary(false));
         s.insert_primitive(subpixel(a));
         s.insert_primitive(boundary(false));
         s.insert_primitive(subpixel(a));
       },
       "S1 [2 M3 [4 ]5 M6 ]7 S8", 0, 8},
      {"the window's deferred draws go above everything once it raises the floor",
       [&](Scene& s) {
         s.insert_primitive(quad(a));
         s.insert_primitive(quad(a));
         s.bounds_tree().raise_order_floor(s.bounds_tree().top_order() - 1);
         s.insert_primitive(quad(far));
       },
       "Q1 Q2 Q3", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.paint(scene);
    EXPECT_EQ(summary(scene), c.expected);
    EXPECT_EQ(scene.open_filter_depth(), c.depth);
    EXPECT_EQ(scene.bounds_tree().min_order(), c.floor);
    EXPECT_FALSE(scene.finished());
  }
}

TEST(SceneInsert, ListsKeepTheirRecordsWithOrdersIdsAndOpacities) {
  Scene scene;
  scene.insert_primitive(path(rect(0, 0, 10, 10)));
  scene.insert_primitive(path(rect(5, 5, 10, 10), 2));
  scene.insert_primitive(surface(rect(0, 0, 10, 10)));
  scene.insert_primitive(surface(rect(40, 0, 10, 10)));
  ASSERT_EQ(scene.paths().size(), 2u);
  EXPECT_EQ(scene.paths()[0].id, 0u);
  EXPECT_EQ(scene.paths()[1].id, 1u);
  EXPECT_EQ(scene.paths()[1].order, 2u);
  EXPECT_EQ(scene.paths()[1].vertices.size(), 6u);
  EXPECT_EQ(scene.surfaces()[0].order, 3u);
  EXPECT_EQ(scene.surface_opacities(), (std::vector<float>{1.0f, 1.0f}));
  // The recorded operation holds the same record, id and order included.
  const auto& recorded = std::get<Path>(std::get<Primitive>(scene.paint_operations()[1]));
  EXPECT_EQ(recorded.id, 1u);
  EXPECT_EQ(recorded.order, 2u);
}

TEST(SceneInsert, ABoundaryClippedAwayEntersTheTreeWithItsOwnBounds) {
  Scene scene;
  scene.insert_primitive(boundary(true, rect(0, 0, 10, 10), {}, ContentMask{rect(50, 50, 5, 5), {}}));
  const auto& tree = scene.bounds_tree();
  ASSERT_TRUE(tree.max_leaf());
  EXPECT_EQ(tree.nodes()[*tree.max_leaf()].bounds, rect(0, 0, 10, 10));
  scene.insert_primitive(boundary(false, rect(0, 0, 10, 10), {}, ContentMask{rect(2, 2, 4, 4), {}}));
  EXPECT_EQ(tree.nodes()[*tree.max_leaf()].bounds, rect(2, 2, 4, 4)) << "a boundary with a clip keeps the clip";
}

TEST(ScenePaths, OutlinesFansAndScaling) {
  Path fresh(Point{3, 4});
  EXPECT_EQ(fresh.color, Background::solid_color(Hsla{0, 0, 0, 1}));
  EXPECT_EQ(fresh.start, (Point{3, 4}));
  EXPECT_EQ(fresh.current, (Point{3, 4}));

  // A square by line_to: the first call only moves, then a fan around start.
  Path square(Point{0, 0});
  square.line_to(Point{10, 0});
  EXPECT_TRUE(square.vertices.empty());
  square.line_to(Point{10, 10});
  square.line_to(Point{0, 10});
  ASSERT_EQ(square.vertices.size(), 6u);
  EXPECT_EQ(square.vertices[0].xy_position, (Point{0, 0}));
  EXPECT_EQ(square.vertices[1].xy_position, (Point{10, 0}));
  EXPECT_EQ(square.vertices[2].xy_position, (Point{10, 10}));
  EXPECT_EQ(square.vertices[3].xy_position, (Point{0, 0}));
  EXPECT_EQ(square.vertices[4].xy_position, (Point{10, 10}));
  EXPECT_EQ(square.vertices[5].xy_position, (Point{0, 10}));
  for (const auto& vertex : square.vertices) EXPECT_EQ(vertex.st_position, (Point{0, 1}));
  EXPECT_EQ(square.contour_count, 3u);
  EXPECT_EQ(square.current, (Point{0, 10}));
  EXPECT_EQ(square.bounds, rect(0, 0, 10, 10));

  // push_triangle grows the bounds from the first triangle, not from the origin.
  Path away(Point{100, 100});
  away.push_triangle({Point{100, 100}, Point{110, 100}, Point{100, 120}}, {Point{0, 0}, Point{0.5f, 0}, Point{1, 1}});
  EXPECT_EQ(away.bounds, rect(100, 100, 10, 20));
  away.push_triangle({Point{90, 130}, Point{95, 130}, Point{95, 135}}, {Point{}, Point{}, Point{}});
  EXPECT_EQ(away.bounds, rect(90, 100, 20, 35));

  away.content_mask = ContentMask{rect(0, 0, 200, 200), Edges{1, 2, 3, 4}};
  away.order = 7;
  away.id = 3;
  const Path doubled = away.scaled(2.0f);
  EXPECT_EQ(doubled.vertices[1].xy_position, (Point{220, 200}));
  EXPECT_EQ(doubled.vertices[1].st_position, (Point{0.5f, 0}));
  EXPECT_EQ(doubled.bounds, rect(180, 200, 40, 70));
  EXPECT_EQ(doubled.content_mask, (ContentMask{rect(0, 0, 400, 400), Edges{2, 4, 6, 8}}));
  EXPECT_EQ(doubled.start, (Point{200, 200}));
  EXPECT_EQ(doubled.order, 7u);
  EXPECT_EQ(doubled.id, 3u);
  EXPECT_EQ(away.vertices[1].xy_position, (Point{110, 100})) << "the original is unchanged";
}

TEST(SceneTransformation, RotateTurnsAboutTheOrigin) {
  const float quarter = 1.57079632679f;
  const TransformationMatrix turned = TransformationMatrix::unit().rotate(quarter);
  EXPECT_NEAR(turned.rotation_scale[0][0], 0.0f, 1e-6);
  EXPECT_NEAR(turned.rotation_scale[0][1], -1.0f, 1e-6);
  EXPECT_NEAR(turned.rotation_scale[1][0], 1.0f, 1e-6);
  EXPECT_NEAR(turned.rotation_scale[1][1], 0.0f, 1e-6);
  TransformationMatrix scaled;
  scaled.rotation_scale[0][0] = 2.0f;
  scaled.translation[0] = 5.0f;
  const TransformationMatrix both = scaled.rotate(quarter).rotate(quarter);
  EXPECT_NEAR(both.rotation_scale[0][0], -2.0f, 1e-5);
  EXPECT_NEAR(both.rotation_scale[1][1], -1.0f, 1e-5);
  EXPECT_EQ(both.translation[0], 5.0f);
}

TEST(SceneFinish, SortsEveryListStablyWithItsTieBreaks) {
  Scene scene;
  const Bounds a = rect(0, 0, 10, 10);
  // Equal orders keep painting order; tiles 7 and 3 end as 3, 7.
  Quad first = quad(a);
  first.border_dashed_gap = 1;
  Quad second = quad(rect(50, 0, 10, 10));
  second.border_dashed_gap = 2;
  scene.insert_primitive(quad(rect(200, 0, 10, 10)));
  scene.insert_primitive(quad(rect(200, 0, 10, 10)));  // order 2, painted before two quads of order 1
  scene.insert_primitive(first);
  scene.insert_primitive(second);
  scene.insert_primitive(monochrome(rect(300, 0, 5, 5), 7));
  scene.insert_primitive(monochrome(rect(310, 0, 5, 5), 3));
  scene.insert_primitive(polychrome(rect(300, 50, 5, 5), 9));
  scene.insert_primitive(polychrome(rect(310, 50, 5, 5), 4));
  scene.finish();
  ASSERT_EQ(scene.quads().size(), 4u);
  EXPECT_EQ(scene.quads()[0].order, 1u);
  EXPECT_EQ(scene.quads()[1].border_dashed_gap, 1.0f);
  EXPECT_EQ(scene.quads()[2].border_dashed_gap, 2.0f);
  EXPECT_EQ(scene.quads()[3].order, 2u);
  EXPECT_EQ(scene.monochrome_sprites()[0].tile.tile_id, 3u);
  EXPECT_EQ(scene.monochrome_sprites()[1].tile.tile_id, 7u);
  EXPECT_EQ(scene.polychrome_sprites()[0].tile.tile_id, 4u);
  EXPECT_TRUE(scene.finished());
  scene.insert_primitive(quad(a));
  EXPECT_FALSE(scene.finished());
}

TEST(SceneFinish, OrdersFromTwoToTheThirtyFirstSortUnsigned) {
  Scene scene;
  scene.push_layer(rect(0, 0, 100, 100));  // order 1, pinned
  scene.bounds_tree().raise_order_floor(kHigh - 1);
  scene.push_layer(rect(0, 0, 10, 10));  // from the tree: the floor
  scene.insert_primitive(quad(rect(0, 0, 5, 5)));
  scene.insert_primitive(monochrome(rect(0, 0, 5, 5), 1));
  scene.pop_layer();
  scene.insert_primitive(quad(rect(50, 50, 5, 5)));
  scene.insert_primitive(monochrome(rect(50, 50, 5, 5), 2));
  scene.finish();
  EXPECT_EQ(scene.quads()[0].order, 1u);
  EXPECT_EQ(scene.quads()[1].order, kHigh);
  EXPECT_EQ(scene.monochrome_sprites()[0].order, 1u);
  EXPECT_EQ(scene.monochrome_sprites()[1].order, kHigh);
  // Drawn in that order too: order 1 before 2^31.
  EXPECT_EQ(scene.plan().steps[0], PlanStep(QuadsStep{false, {0, 1}}));
}

TEST(SceneFinish, SurfaceOpacitiesEndOnePerSurfaceAndTravelWithTheirSurfaces) {
  struct Case {
    std::size_t surfaces;
    std::vector<float> opacities;  // after insertion, as the window left them
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {3, {0.5f}, {0.5f, 1.0f, 1.0f}},
      {2, {0.5f, 0.25f, 0.1f, 0.2f}, {0.5f, 0.25f}},
      {0, {0.3f}, {}},
  };
  for (const auto& c : cases) {
    Scene scene;
    for (std::size_t i = 0; i < c.surfaces; ++i) scene.insert_primitive(surface(rect(20.0f * i, 0, 10, 10)));
    scene.surface_opacities() = c.opacities;
    scene.finish();
    EXPECT_EQ(scene.surface_opacities(), c.expected);
  }
  // A surface painted first over another sorts after it; its opacity follows it.
  Scene scene;
  scene.insert_primitive(quad(rect(0, 0, 10, 10)));
  scene.insert_primitive(surface(rect(0, 0, 10, 10)));   // order 2
  scene.insert_primitive(surface(rect(50, 0, 10, 10)));  // order 1
  scene.surface_opacities() = {0.25f, 0.75f};
  scene.finish();
  EXPECT_EQ(scene.surfaces()[0].order, 1u);
  EXPECT_EQ(scene.surface_opacities(), (std::vector<float>{0.75f, 0.25f}));
}

TEST(SceneFinish, AnEmptySceneFinishesWithAnEmptyPlan) {
  Scene scene;
  scene.finish();
  EXPECT_TRUE(scene.finished());
  EXPECT_TRUE(scene.plan().steps.empty());
  EXPECT_EQ(scene.plan().estimated_draws, 0u);
  EXPECT_FALSE(scene.plan().needs_scene_copy);
}

struct PlanCase {
  std::string name;
  std::function<void(Scene&)> paint;
  std::vector<PlanStep> steps;
  std::function<void(const RenderPlan&)> check = [](const RenderPlan&) {};
};

TEST(ScenePlan, BatchesAndFilterGroups) {
  const Bounds a = rect(0, 0, 10, 10);
  const std::vector<PlanCase> cases = {
      {"disjoint quads make one batch",
       [&](Scene& s) {
         s.insert_primitive(quad(a));
         s.insert_primitive(quad(rect(20, 0, 10, 10)));
       },
       {QuadsStep{false, {0, 2}}},
       [](const RenderPlan& p) { EXPECT_EQ(p.estimated_draws, 1u); }},
      {"equal orders across kinds draw in kind rank",
       [&](Scene& s) {
         s.insert_primitive(backdrop(rect(160, 0, 10, 10)));
         s.insert_primitive(surface(rect(140, 0, 10, 10)));
         s.insert_primitive(polychrome(rect(120, 0, 10, 10)));
         s.insert_primitive(subpixel(rect(100, 0, 10, 10)));
         s.insert_primitive(monochrome(rect(80, 0, 10, 10)));
         s.insert_primitive(underline(rect(60, 0, 10, 10)));
         s.insert_primitive(path(rect(40, 0, 10, 10)));
         s.insert_primitive(quad(rect(20, 0, 10, 10)));
         s.insert_primitive(shadow(a));
       },
       {ShadowsStep{false, {0, 1}}, QuadsStep{false, {0, 1}}, PathsStep{3, 1, {0, 1}}, UnderlinesStep{{0, 1}},
        MonochromeSpritesStep{{0, 1}, {0, AtlasTextureKind::Monochrome}},
        SubpixelSpritesStep{{0, 1}, {0, AtlasTextureKind::Subpixel}},
        PolychromeSpritesStep{false, {0, 1}, {0, AtlasTextureKind::Polychrome}}, SurfacesStep{{0, 1}},
        BackdropFiltersStep{{0, 1}}},
       [](const RenderPlan& p) {
         EXPECT_EQ(p.estimated_draws, 8u);  // 6 batches and 2 for the path
         EXPECT_EQ(p.surface_count, 1u);
         EXPECT_EQ(p.backdrop_filter_count, 1u);
         EXPECT_TRUE(p.needs_scene_copy);
         EXPECT_FALSE(p.needs_blur);
         EXPECT_TRUE(p.needs_path_rasterization);
       }},
      {"a shadow batch splits where smoothing starts, even at equal order",
       [&](Scene& s) {
         s.insert_primitive(shadow(a));
         s.insert_primitive(shadow(rect(20, 0, 10, 10)));
         s.insert_primitive(shadow(rect(40, 0, 10, 10), 0.5f));
       },
       {ShadowsStep{false, {0, 2}}, ShadowsStep{true, {2, 3}}}},
      {"the runner-up ends a batch",
       [&](Scene& s) {
         s.insert_primitive(quad(a));
         s.insert_primitive(monochrome(a));
         s.insert_primitive(quad(a));
       },
       {QuadsStep{false, {0, 1}}, MonochromeSpritesStep{{0, 1}, {0, AtlasTextureKind::Monochrome}},
        QuadsStep{false, {1, 2}}}},
      {"sprite batches split at a texture change",
       [&](Scene& s) {
         s.insert_primitive(monochrome(a, 1, 0));
         s.insert_primitive(monochrome(rect(20, 0, 10, 10), 2, 1));
         s.insert_primitive(polychrome(rect(40, 0, 10, 10), 3, 0));
         s.insert_primitive(polychrome(rect(60, 0, 10, 10), 4, 0, 0.5f));
       },
       {MonochromeSpritesStep{{0, 1}, {0, AtlasTextureKind::Monochrome}},
        MonochromeSpritesStep{{1, 2}, {1, AtlasTextureKind::Monochrome}},
        PolychromeSpritesStep{false, {0, 1}, {0, AtlasTextureKind::Polychrome}},
        PolychromeSpritesStep{true, {1, 2}, {0, AtlasTextureKind::Polychrome}}}},
      {"paths of orders 4, 4, 4 are three sprites",
       [&](Scene& s) {
         s.bounds_tree().raise_order_floor(3);
         s.insert_primitive(path(a));
         s.insert_primitive(path(rect(20, 0, 10, 10)));
         s.insert_primitive(path(rect(40, 0, 10, 10), 2));
       },
       {PathsStep{12, 3, {0, 3}}},
       [](const RenderPlan& p) {
         EXPECT_EQ(p.path_sprite_count, 3u);
         EXPECT_EQ(p.path_vertex_count, 12u);
         EXPECT_EQ(p.estimated_draws, 2u);
       }},
      {"paths of orders 4 and 5 with nothing between are one sprite",
       [&](Scene& s) {
         s.bounds_tree().raise_order_floor(3);
         s.insert_primitive(path(a));
         s.insert_primitive(path(a));
       },
       {PathsStep{6, 1, {0, 2}}}},
      {"a path without vertices is a step that counts nothing",
       [&](Scene& s) {
         Path empty;
         empty.bounds = a;
         empty.content_mask = open_mask();
         s.insert_primitive(std::move(empty));
       },
       {PathsStep{0, 1, {0, 1}}},
       [](const RenderPlan& p) {
         EXPECT_EQ(p.estimated_draws, 0u);
         EXPECT_FALSE(p.needs_path_rasterization);
         EXPECT_EQ(p.path_sprite_count, 0u);
       }},
      {"a begin without an end is not isolated",
       [&](Scene& s) {
         s.insert_primitive(boundary(true, a, {4.0f}));
         s.insert_primitive(quad(a));
       },
       {BeginFilterGroupStep{false, 0, 0}, QuadsStep{false, {0, 1}}},
       [](const RenderPlan& p) {
         EXPECT_FALSE(p.needs_scene_copy);
         EXPECT_FALSE(p.needs_blur);
         EXPECT_EQ(p.max_isolated_depth, 0u);
       }},
      {"nested matched groups",
       [&](Scene& s) {
         s.insert_primitive(boundary(true));
         s.insert_primitive(boundary(true, a, {0.0f, 2.0f}));
         s.insert_primitive(quad(a));
         s.insert_primitive(boundary(false));
         s.insert_primitive(boundary(false));
       },
       {BeginFilterGroupStep{true, 0, 0}, BeginFilterGroupStep{true, 1, 1}, QuadsStep{false, {0, 1}},
        EndFilterGroupStep{true, 1, 1, 2}, EndFilterGroupStep{true, 0, 0, 3}},
       [](const RenderPlan& p) {
         EXPECT_EQ(p.max_isolated_depth, 2u);
         EXPECT_EQ(p.isolated_group_count, 2u);
         EXPECT_TRUE(p.needs_scene_copy);
         EXPECT_TRUE(p.needs_blur);
         EXPECT_EQ(p.filter_boundaries, 4u);
       }},
      {"an unmatched end is its own begin and end",
       [&](Scene& s) { s.insert_primitive(boundary(false)); },
       {EndFilterGroupStep{false, 0, 0, 0}},
       [](const RenderPlan& p) { EXPECT_EQ(p.isolated_group_count, 0u); }},
      {"an unmatched begin under a matched group",
       [&](Scene& s) {
         s.insert_primitive(boundary(true));
         s.insert_primitive(boundary(true));
         s.insert_primitive(boundary(false));
       },
       {BeginFilterGroupStep{false, 0, 0}, BeginFilterGroupStep{true, 0, 1}, EndFilterGroupStep{true, 0, 1, 2}},
       [](const RenderPlan& p) { EXPECT_EQ(p.max_isolated_depth, 1u); }},
      {"a backdrop filter with a radius asks for blur",
       [&](Scene& s) { s.insert_primitive(backdrop(a, {0.0f, 3.0f})); },
       {BackdropFiltersStep{{0, 1}}},
       [](const RenderPlan& p) {
         EXPECT_TRUE(p.needs_scene_copy);
         EXPECT_TRUE(p.needs_blur);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.paint(scene);
    scene.finish();
    EXPECT_EQ(scene.plan().steps, c.steps);
    EXPECT_EQ(scene.plan().step_count, c.steps.size());
    c.check(scene.plan());
  }
}

TEST(SceneReplay, CopiesAreIndependentOfThePreviousScene) {
  auto previous = std::make_unique<Scene>();
  previous->insert_primitive(quad(rect(0, 0, 10, 10)));
  previous->push_layer(rect(0, 0, 50, 50));
  previous->insert_primitive(path(rect(0, 0, 10, 10), 3));
  previous->insert_primitive(boundary(true, rect(0, 0, 50, 50), {1, 2, 3, 4, 5, 6}));
  previous->insert_primitive(backdrop(rect(0, 0, 50, 50), {7, 8}));
  previous->pop_layer();
  previous->finish();

  Scene next;
  next.insert_primitive(quad(rect(0, 0, 10, 10)));
  next.replay(IndexRange{1, 6}, *previous);
  previous.reset();  // anything still pointing into it would be a use after free

  EXPECT_EQ(summary(next), "Q1 L( P2 [3 B4 )");
  ASSERT_EQ(next.paths().size(), 1u);
  EXPECT_EQ(next.paths()[0].vertices.size(), 9u);
  EXPECT_EQ(next.paths()[0].vertices[8].xy_position, (Point{0, 10}));
  EXPECT_EQ(next.filter_boundaries()[0].filters, (FilterList{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(next.backdrop_filters()[0].filters, (FilterList{7, 8}));
  EXPECT_EQ(next.open_filter_depth(), 1u);
  EXPECT_TRUE(next.layer_stack().empty());
}

TEST(SceneReplay, ASurfaceHandleGainsOneReferencePerReplayAndLosesThemOnClear) {
  auto source = std::make_shared<int>(42);
  Scene previous;
  previous.insert_primitive(surface(rect(0, 0, 10, 10), source));
  EXPECT_EQ(source.use_count(), 3);  // ours, the list's and the recorded operation's
  Scene next;
  next.replay(IndexRange{0, 1}, previous);
  next.replay(IndexRange{0, 1}, previous);
  EXPECT_EQ(source.use_count(), 7);
  next.finish();
  EXPECT_EQ(source.use_count(), 7) << "sorting moves records, it never copies their handles";
  next.clear();
  EXPECT_EQ(source.use_count(), 3);
  previous.clear();
  EXPECT_EQ(source.use_count(), 1);
}

TEST(SceneReplayDeathTest, ARangeOutsideThePreviousOperationsStops) {
  Scene previous;
  for (int i = 0; i < 5; ++i) previous.insert_primitive(quad(rect(0, 0, 10, 10)));
  Scene next;
  EXPECT_DEATH(next.replay(IndexRange{2, 7}, previous), "^range end index 7 out of range for slice of length 5\n");
  EXPECT_DEATH(next.replay(IndexRange{4, 2}, previous), "^slice index starts at 4 but ends at 2\n");
}

TEST(ScenePlanDeathTest, ABoundaryReachingTheCountingStepStops) {
  Scene scene;
  RenderPlan plan;
  EXPECT_DEATH(plan::collect_requirements(plan, scene, Batch(FilterBoundaryBatch{0})),
               "^internal error: entered unreachable code: filter boundaries are compiled before requirements are "
               "collected\n");
}

TEST(SceneClear, EmptiesEverythingAndTheNextFrameStartsAtOne) {
  Scene scene;
  scene.push_layer(rect(0, 0, 10, 10));
  scene.insert_primitive(boundary(true));
  scene.insert_primitive(quad(rect(0, 0, 10, 10)));
  scene.finish();
  scene.clear();
  EXPECT_TRUE(scene.paint_operations().empty());
  EXPECT_TRUE(scene.layer_stack().empty());
  EXPECT_TRUE(scene.quads().empty());
  EXPECT_TRUE(scene.filter_boundaries().empty());
  EXPECT_EQ(scene.open_filter_depth(), 0u);
  EXPECT_FALSE(scene.finished());
  EXPECT_EQ(scene.bounds_tree().min_order(), 0u);
  scene.insert_primitive(quad(rect(0, 0, 10, 10)));
  EXPECT_EQ(summary(scene), "Q1");
}

}  // namespace
}  // namespace zeph::scene
