#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "scene_builders.hpp"
#include "zeph/scene/scene.hpp"

namespace zeph::scene {
namespace {

using namespace testing;

constexpr int kGrid = 48;

// Whole-pixel rectangles keep the tiny rasteriser exact.
Bounds random_rect(std::mt19937& random, int max_size = 16) {
  std::uniform_int_distribution<int> position(0, kGrid - 2);
  std::uniform_int_distribution<int> size(1, max_size);
  return rect(static_cast<float>(position(random)), static_cast<float>(position(random)),
              static_cast<float>(size(random)), static_cast<float>(size(random)));
}

ContentMask random_mask(std::mt19937& random) {
  if (std::uniform_int_distribution<int>(0, 3)(random) != 0) return open_mask();
  return ContentMask{random_rect(random, 30), {}};
}

Bounds clipped(const Bounds& bounds, const ContentMask& mask) {
  const float x = std::max(bounds.origin.x, mask.bounds.origin.x);
  const float y = std::max(bounds.origin.y, mask.bounds.origin.y);
  const float far_x = std::min(bounds.origin.x + bounds.size.width, mask.bounds.origin.x + mask.bounds.size.width);
  const float far_y = std::min(bounds.origin.y + bounds.size.height, mask.bounds.origin.y + mask.bounds.size.height);
  return rect(x, y, std::max(0.0f, far_x - x), std::max(0.0f, far_y - y));
}

// A grid of colour ids; 0 is the background.
struct Grid {
  std::vector<int> cells = std::vector<int>(kGrid * kGrid, 0);
  void fill(const Bounds& area, int colour) {
    const int x0 = std::max(0, static_cast<int>(area.origin.x));
    const int y0 = std::max(0, static_cast<int>(area.origin.y));
    const int x1 = std::min(kGrid, static_cast<int>(area.origin.x + area.size.width));
    const int y1 = std::min(kGrid, static_cast<int>(area.origin.y + area.size.height));
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) cells[y * kGrid + x] = colour;
    }
  }
};

// Colours travel in fields the scene leaves alone.
int colour_of(const Quad& quad) { return static_cast<int>(quad.background.solid.h); }
int colour_of(const MonochromeSprite& sprite) { return static_cast<int>(sprite.color.h); }
int colour_of(const SubpixelSprite& sprite) { return static_cast<int>(sprite.color.h); }
int colour_of(const PolychromeSprite& sprite) { return static_cast<int>(sprite.corner_radii.top_left); }

template <class T>
void paint_record(Grid& grid, const T& record) {
  if constexpr (requires { colour_of(record); }) grid.fill(clipped(record.bounds, record.content_mask), colour_of(record));
}

// One opaque primitive of a random drawable kind with colour `colour`.
Primitive random_opaque(std::mt19937& random, Bounds bounds, int colour) {
  const ContentMask mask = random_mask(random);
  std::uniform_int_distribution<std::uint32_t> tile_id(0, 5);
  std::uniform_int_distribution<std::uint32_t> texture(0, 2);
  switch (std::uniform_int_distribution<int>(0, 3)(random)) {
    case 0: {
      Quad record = quad(bounds, mask);
      record.background.solid.h = static_cast<float>(colour);
      return record;
    }
    case 1: {
      MonochromeSprite record = monochrome(bounds, tile_id(random), texture(random));
      record.content_mask = mask;
      record.color.h = static_cast<float>(colour);
      return record;
    }
    case 2: {
      SubpixelSprite record = subpixel(bounds, tile_id(random), texture(random));
      record.content_mask = mask;
      record.color.h = static_cast<float>(colour);
      return record;
    }
    default: {
      PolychromeSprite record = polychrome(bounds, tile_id(random), texture(random));
      record.content_mask = mask;
      record.corner_radii.top_left = static_cast<float>(colour);
      return record;
    }
  }
}

// Random opaque scenes: primitives anywhere, layers whose children do not
// overlap one another (a layer promises that), and begin and end boundaries
// that may or may not match.
void paint_random_scene(std::mt19937& random, Scene& scene) {
  int colour = 1;
  const int count = std::uniform_int_distribution<int>(10, 80)(random);
  for (int i = 0; i < count; ++i) {
    const int action = std::uniform_int_distribution<int>(0, 9)(random);
    if (action <= 5) {
      scene.insert_primitive(random_opaque(random, random_rect(random), colour++));
    } else if (action == 6) {
      const Bounds layer = random_rect(random, 24);
      scene.push_layer(layer);
      const int children = std::uniform_int_distribution<int>(1, 4)(random);
      const float strip = layer.size.width / static_cast<float>(children);
      for (int child = 0; child < children; ++child) {
        if (strip >= 1.0f) {
          const Bounds cell = rect(layer.origin.x + std::floor(strip * child), layer.origin.y,
                                   std::max(1.0f, std::floor(strip)), layer.size.height);
          scene.insert_primitive(random_opaque(random, cell, colour++));
        }
        if (std::uniform_int_distribution<int>(0, 5)(random) == 0) {
          scene.insert_primitive(boundary(std::uniform_int_distribution<int>(0, 1)(random) == 0, random_rect(random)));
        }
      }
      scene.pop_layer();
    } else {
      scene.insert_primitive(boundary(action <= 8, random_rect(random), {}, random_mask(random)));
    }
  }
}

TEST(ScenePlanProperty, DrawingInPlanOrderEqualsPaintingInInsertionOrder) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Scene scene;
    paint_random_scene(random, scene);

    Grid painted;
    for (const PaintOperation& operation : scene.paint_operations()) {
      if (const auto* primitive = std::get_if<Primitive>(&operation)) {
        std::visit([&](const auto& record) { paint_record(painted, record); }, *primitive);
      }
    }

    scene.finish();
    Grid drawn;
    for (const PlanStep& step : scene.plan().steps) {
      std::visit(
          [&](const auto& batch) {
            using S = std::decay_t<decltype(batch)>;
            auto draw = [&](const auto& list) {
              if constexpr (requires { batch.range; }) {
                for (std::size_t i = batch.range.start; i < batch.range.end; ++i) paint_record(drawn, list[i]);
              }
            };
            if constexpr (std::is_same_v<S, QuadsStep>) draw(scene.quads());
            if constexpr (std::is_same_v<S, MonochromeSpritesStep>) draw(scene.monochrome_sprites());
            if constexpr (std::is_same_v<S, SubpixelSpritesStep>) draw(scene.subpixel_sprites());
            if constexpr (std::is_same_v<S, PolychromeSpritesStep>) draw(scene.polychrome_sprites());
          },
          step);
    }
    ASSERT_EQ(drawn.cells, painted.cells);
  }
}

// Every kind, many overlaps, random smoothing, textures and filters.
void paint_mixed_scene(std::mt19937& random, Scene& scene) {
  const int count = std::uniform_int_distribution<int>(5, 120)(random);
  std::uniform_int_distribution<int> kind(0, 13);
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<std::uint32_t> small(0, 3);
  for (int i = 0; i < count; ++i) {
    const Bounds bounds = random_rect(random);
    const float smoothing = coin(random) ? 0.0f : 0.5f;
    switch (kind(random)) {
      case 0: scene.insert_primitive(shadow(bounds, smoothing)); break;
      case 1: scene.insert_primitive(quad(bounds, random_mask(random), smoothing)); break;
      case 2: scene.insert_primitive(path(bounds, static_cast<int>(small(random)))); break;
      case 3: scene.insert_primitive(underline(bounds)); break;
      case 4: scene.insert_primitive(monochrome(bounds, small(random), small(random) % 2)); break;
      case 5: scene.insert_primitive(subpixel(bounds, small(random), small(random) % 2)); break;
      case 6: scene.insert_primitive(polychrome(bounds, small(random), small(random) % 2, smoothing)); break;
      case 7: scene.insert_primitive(surface(bounds)); break;
      case 8: scene.insert_primitive(backdrop(bounds, coin(random) ? FilterList{} : FilterList{0.0f, static_cast<float>(small(random))})); break;
      case 9:
      case 10: scene.insert_primitive(boundary(true, bounds, coin(random) ? FilterList{} : FilterList{static_cast<float>(small(random))})); break;
      case 11: scene.insert_primitive(boundary(false, bounds)); break;
      case 12: scene.push_layer(bounds); break;
      default: scene.pop_layer(); break;
    }
  }
}

struct Head {
  DrawOrder order;
  std::uint32_t rank;
  friend auto operator<=>(const Head&, const Head&) = default;
};

// Orders and ranks of one list, independent of the iterator's code.
struct ListView {
  std::vector<Head> keys;
};

TEST(ScenePlanProperty, PlansKeepTheirInvariants) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Scene scene;
    paint_mixed_scene(random, scene);
    scene.finish();
    const RenderPlan& plan = scene.plan();

    // The ten lists as (order, rank) keys.
    std::vector<ListView> lists(10);
    auto add = [&](std::size_t kind, const auto& list) {
      for (const auto& record : list) lists[kind].keys.push_back(Head{record.order, static_cast<std::uint32_t>(kind + 1)});
    };
    add(0, scene.shadows());
    add(1, scene.quads());
    add(2, scene.paths());
    add(3, scene.underlines());
    add(4, scene.monochrome_sprites());
    add(5, scene.subpixel_sprites());
    add(6, scene.polychrome_sprites());
    add(7, scene.surfaces());
    add(8, scene.backdrop_filters());
    for (const auto& boundary : scene.filter_boundaries()) {
      lists[9].keys.push_back(Head{boundary.order, boundary.begin ? 0u : 10u});
    }

    // Boundary matching by the stack rule, over the sorted list.
    const auto& boundaries = scene.filter_boundaries();
    std::vector<std::optional<std::size_t>> end_of(boundaries.size());
    std::vector<std::optional<std::size_t>> begin_of(boundaries.size());
    {
      std::vector<std::size_t> open;
      for (std::size_t i = 0; i < boundaries.size(); ++i) {
        if (boundaries[i].begin) {
          open.push_back(i);
        } else if (!open.empty()) {
          end_of[open.back()] = i;
          begin_of[i] = open.back();
          open.pop_back();
        }
      }
    }

    std::size_t cursors[10] = {};
    std::optional<Head> previous;
    std::size_t draws = 0, vertices = 0, sprites = 0, surfaces = 0, backdrops = 0, isolated_closed = 0;
    std::size_t depth = 0, max_depth = 0;
    bool path_raster = false, scene_copy = false, blur = false;
    std::vector<int> boundary_seen(boundaries.size(), 0);

    for (const PlanStep& step : plan.steps) {
      std::size_t kind = 0;
      IndexRange range;
      if (const auto* begin = std::get_if<BeginFilterGroupStep>(&step)) {
        kind = 9;
        range = {begin->boundary_index, begin->boundary_index + 1};
        ASSERT_TRUE(boundaries[begin->boundary_index].begin);
        EXPECT_EQ(begin->isolated, end_of[begin->boundary_index].has_value());
        EXPECT_EQ(begin->depth, depth);
        if (begin->isolated) {
          scene_copy = true;
          for (float value : boundaries[begin->boundary_index].filters) blur |= value > 0.0f;
          max_depth = std::max(max_depth, ++depth);
        }
      } else if (const auto* end = std::get_if<EndFilterGroupStep>(&step)) {
        kind = 9;
        range = {end->end_index, end->end_index + 1};
        ASSERT_FALSE(boundaries[end->end_index].begin);
        EXPECT_EQ(end->begin_index, begin_of[end->end_index].value_or(end->end_index));
        EXPECT_EQ(end->isolated, begin_of[end->end_index].has_value());
        if (end->isolated) {
          ++isolated_closed;
          --depth;
          EXPECT_EQ(end->depth, depth);
        }
      } else {
        std::visit(
            [&](const auto& batch) {
              using S = std::decay_t<decltype(batch)>;
              if constexpr (!std::is_same_v<S, BeginFilterGroupStep> && !std::is_same_v<S, EndFilterGroupStep>) {
                range = batch.range;
              }
              if constexpr (std::is_same_v<S, ShadowsStep>) kind = 0;
              if constexpr (std::is_same_v<S, QuadsStep>) kind = 1;
              if constexpr (std::is_same_v<S, PathsStep>) kind = 2;
              if constexpr (std::is_same_v<S, UnderlinesStep>) kind = 3;
              if constexpr (std::is_same_v<S, MonochromeSpritesStep>) kind = 4;
              if constexpr (std::is_same_v<S, SubpixelSpritesStep>) kind = 5;
              if constexpr (std::is_same_v<S, PolychromeSpritesStep>) kind = 6;
              if constexpr (std::is_same_v<S, SurfacesStep>) kind = 7;
              if constexpr (std::is_same_v<S, BackdropFiltersStep>) kind = 8;
            },
            step);
      }

      // Each list is walked front to back, each element once.
      ASSERT_EQ(range.start, cursors[kind]) << "kind " << kind;
      ASSERT_GT(range.end, range.start);
      ASSERT_LE(range.end, lists[kind].keys.size());

      // The step starts at the smallest head; the runner-up is the smallest other head.
      std::optional<Head> runner_up;
      for (std::size_t other = 0; other < 10; ++other) {
        if (cursors[other] >= lists[other].keys.size()) continue;
        const Head head = lists[other].keys[cursors[other]];
        if (other == kind) continue;
        EXPECT_LE(lists[kind].keys[range.start], head) << "a smaller head was passed over";
        if (!runner_up || head < *runner_up) runner_up = head;
      }
      for (std::size_t i = range.start; i < range.end; ++i) {
        const Head key = lists[kind].keys[i];
        if (previous) {
          EXPECT_LE(*previous, key) << "steps out of (order, rank) sequence";
        }
        previous = key;
        if (i > range.start && runner_up) {
          EXPECT_LT(key, *runner_up) << "a batch ran past the runner-up";
        }
      }

      // Batches break exactly where the rules say.
      auto same_batch = [&](std::size_t first, std::size_t next) -> bool {
        switch (kind) {
          case 0: return (scene.shadows()[first].corner_smoothing > 0) == (scene.shadows()[next].corner_smoothing > 0);
          case 1: return (scene.quads()[first].corner_smoothing > 0) == (scene.quads()[next].corner_smoothing > 0);
          case 4: return scene.monochrome_sprites()[first].tile.texture_id == scene.monochrome_sprites()[next].tile.texture_id;
          case 5: return scene.subpixel_sprites()[first].tile.texture_id == scene.subpixel_sprites()[next].tile.texture_id;
          case 6:
            return scene.polychrome_sprites()[first].tile.texture_id == scene.polychrome_sprites()[next].tile.texture_id &&
                   (scene.polychrome_sprites()[first].corner_smoothing > 0) ==
                       (scene.polychrome_sprites()[next].corner_smoothing > 0);
          default: return true;
        }
      };
      if (kind != 9) {
        for (std::size_t i = range.start + 1; i < range.end; ++i) EXPECT_TRUE(same_batch(range.start, i));
        if (range.end < lists[kind].keys.size()) {
          const bool could_continue = same_batch(range.start, range.end) &&
                                      (!runner_up || lists[kind].keys[range.end] < *runner_up);
          EXPECT_FALSE(could_continue) << "a batch stopped early";
        }
      }

      // The independent recount.
      switch (kind) {
        case 2: {
          std::size_t batch_vertices = 0;
          for (std::size_t i = range.start; i < range.end; ++i) batch_vertices += scene.paths()[i].vertices.size();
          const auto& batch = std::get<PathsStep>(step);
          EXPECT_EQ(batch.vertex_count, batch_vertices);
          const std::size_t batch_sprites =
              scene.paths()[range.start].order == scene.paths()[range.end - 1].order ? range.size() : 1;
          EXPECT_EQ(batch.sprite_count, batch_sprites);
          if (batch_vertices > 0) {
            draws += 2;
            vertices += batch_vertices;
            sprites += batch_sprites;
            path_raster = true;
          }
          break;
        }
        case 7: surfaces += range.size(); break;
        case 8:
          backdrops += range.size();
          scene_copy = true;
          for (std::size_t i = range.start; i < range.end; ++i) {
            for (float value : scene.backdrop_filters()[i].filters) blur |= value > 0.0f;
          }
          break;
        case 9: ++boundary_seen[range.start]; break;
        default: ++draws; break;
      }
      cursors[kind] = range.end;
    }

    for (std::size_t kind = 0; kind < 10; ++kind) EXPECT_EQ(cursors[kind], lists[kind].keys.size()) << "kind " << kind;
    for (int seen : boundary_seen) EXPECT_EQ(seen, 1);
    EXPECT_EQ(plan.step_count, plan.steps.size());
    EXPECT_EQ(plan.estimated_draws, draws);
    EXPECT_EQ(plan.path_vertex_count, vertices);
    EXPECT_EQ(plan.path_sprite_count, sprites);
    EXPECT_EQ(plan.surface_count, surfaces);
    EXPECT_EQ(plan.backdrop_filter_count, backdrops);
    EXPECT_EQ(plan.isolated_group_count, isolated_closed);
    EXPECT_EQ(plan.max_isolated_depth, max_depth);
    EXPECT_EQ(plan.needs_path_rasterization, path_raster);
    EXPECT_EQ(plan.needs_scene_copy, scene_copy);
    EXPECT_EQ(plan.needs_blur, blur);
    EXPECT_EQ(plan.paths, scene.paths().size());
    EXPECT_EQ(plan.filter_boundaries, boundaries.size());
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace zeph::scene
