#include "zeph/scene/scene.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/panic.hpp"
#include "scene/plan.hpp"
#include "zeph/total_order.hpp"

namespace zeph::scene {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The intersection of a primitive's bounds with its mask; the far corner is
// never below the origin, so an empty result has a zero (not negative) side.
Bounds clip(const Bounds& bounds, const ContentMask& mask) {
  const float x = total_max(bounds.origin.x, mask.bounds.origin.x);
  const float y = total_max(bounds.origin.y, mask.bounds.origin.y);
  const float far_x = total_max(
      total_min(bounds.origin.x + bounds.size.width, mask.bounds.origin.x + mask.bounds.size.width), x);
  const float far_y = total_max(
      total_min(bounds.origin.y + bounds.size.height, mask.bounds.origin.y + mask.bounds.size.height), y);
  return Bounds{{x, y}, {far_x - x, far_y - y}};
}

bool is_empty(const Bounds& bounds) {
  return !total_greater(bounds.size.width, 0.0f) || !total_greater(bounds.size.height, 0.0f);
}

MonochromeSprite as_monochrome(const SubpixelSprite& sprite) {
  MonochromeSprite result;
  result.order = sprite.order;
  result.padding = sprite.padding;
  result.bounds = sprite.bounds;
  result.content_mask = sprite.content_mask;
  result.color = sprite.color;
  result.tile = sprite.tile;
  result.transformation = sprite.transformation;
  return result;
}

float largest_filter(const FilterList& filters) {
  float largest = 0.0f;
  for (float value : filters) largest = std::max(largest, value);
  return largest;
}

constexpr std::uint32_t kPlaced = std::numeric_limits<std::uint32_t>::max();

// Stable sort by an integer key without a per-frame allocation: the (key,
// index) pairs live in a scratch list the scene keeps, the index breaks ties
// in insertion order, and the records are then moved along the
// permutation's cycles in place. `companion` (surface opacities) moves with
// its records.
template <class T, class Key>
void sort_by_key(std::vector<T>& list, Key key, std::vector<std::pair<std::uint64_t, std::uint32_t>>& keys,
                 float* companion = nullptr) {
  const std::size_t n = list.size();
  if (n < 2) return;
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = key(list[i - 1]) <= key(list[i]);
  if (sorted) return;
  keys.clear();
  for (std::size_t i = 0; i < n; ++i) keys.emplace_back(key(list[i]), static_cast<std::uint32_t>(i));
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < n; ++i) {
    if (keys[i].second == kPlaced) continue;
    if (keys[i].second == i) {
      keys[i].second = kPlaced;
      continue;
    }
    T held = std::move(list[i]);
    const float held_companion = companion ? companion[i] : 0.0f;
    std::size_t j = i;
    for (;;) {
      const std::size_t source = keys[j].second;
      keys[j].second = kPlaced;
      if (source == i) {
        list[j] = std::move(held);
        if (companion) companion[j] = held_companion;
        break;
      }
      list[j] = std::move(list[source]);
      if (companion) companion[j] = companion[source];
      j = source;
    }
  }
}

template <class T>
std::uint64_t by_order(const T& record) {
  return std::uint64_t{record.order} << 32;
}
template <class T>
std::uint64_t by_order_then_tile(const T& record) {
  return (std::uint64_t{record.order} << 32) | record.tile.tile_id;
}

[[noreturn]] void range_fault(const IndexRange& range, std::size_t length) {
  if (range.end < range.start) {
    foundation::fatal("slice index starts at " + std::to_string(range.start) + " but ends at " +
                      std::to_string(range.end));
  }
  foundation::fatal("range end index " + std::to_string(range.end) + " out of range for slice of length " +
                    std::to_string(length));
}

}  // namespace

void Scene::clear() {
  bounds_tree_.clear();
  paint_operations_.clear();
  layer_stack_.clear();
  shadows_.clear();
  quads_.clear();
  paths_.clear();
  underlines_.clear();
  monochrome_sprites_.clear();
  subpixel_sprites_.clear();
  polychrome_sprites_.clear();
  surfaces_.clear();
  backdrop_filters_.clear();
  filter_boundaries_.clear();
  surface_opacities_.clear();
  open_filter_depth_ = 0;
  finished_ = false;
}

void Scene::insert_primitive(Primitive primitive) {
  finished_ = false;
  if (open_filter_depth_ != 0) {
    // Subpixel text cannot be composited through an intermediate target.
    if (const auto* sprite = std::get_if<SubpixelSprite>(&primitive)) primitive = as_monochrome(*sprite);
  }

  const auto [bounds, mask] = std::visit(
      [](const auto& record) { return std::pair<Bounds, ContentMask>(record.bounds, record.content_mask); },
      primitive);
  const Bounds clipped = clip(bounds, mask);

  DrawOrder order = 0;
  if (auto* boundary = std::get_if<FilterBoundary>(&primitive)) {
    // Boundaries are never dropped: a lost one would leave its group open.
    order = bounds_tree_.insert_on_top(is_empty(clipped) ? boundary->bounds : clipped);
    // Everything after the boundary sorts after it, overlapping or not,
    // including primitives of layers that were already open.
    bounds_tree_.raise_order_floor(order);
    for (auto& entry : layer_stack_) entry.reset();
    if (boundary->begin) {
      ++open_filter_depth_;
    } else if (open_filter_depth_ > 0) {
      --open_filter_depth_;
    }
  } else {
    if (is_empty(clipped)) return;
    if (!layer_stack_.empty() && layer_stack_.back()) {
      order = *layer_stack_.back();
    } else {
      order = bounds_tree_.insert(clipped);
    }
  }

  std::visit(
      Overloaded{
          [&](Path& path) {
            path.order = order;
            path.id = paths_.size();
          },
          [&](auto& record) { record.order = order; },
      },
      primitive);
  paint_operations_.emplace_back(std::in_place_type<Primitive>, primitive);
  std::visit(Overloaded{
                 [&](Shadow& record) { shadows_.push_back(std::move(record)); },
                 [&](Quad& record) { quads_.push_back(std::move(record)); },
                 [&](Path& record) { paths_.push_back(std::move(record)); },
                 [&](Underline& record) { underlines_.push_back(std::move(record)); },
                 [&](MonochromeSprite& record) { monochrome_sprites_.push_back(std::move(record)); },
                 [&](SubpixelSprite& record) { subpixel_sprites_.push_back(std::move(record)); },
                 [&](PolychromeSprite& record) { polychrome_sprites_.push_back(std::move(record)); },
                 [&](SurfacePrimitive& record) {
                   surfaces_.push_back(std::move(record));
                   surface_opacities_.push_back(1.0f);
                 },
                 [&](BackdropFilter& record) { backdrop_filters_.push_back(std::move(record)); },
                 [&](FilterBoundary& record) { filter_boundaries_.push_back(std::move(record)); },
             },
             primitive);
}

void Scene::push_layer(const Bounds& bounds) {
  finished_ = false;
  layer_stack_.emplace_back(bounds_tree_.insert(bounds));
  paint_operations_.emplace_back(StartLayer{bounds});
}

void Scene::pop_layer() {
  finished_ = false;
  if (!layer_stack_.empty()) layer_stack_.pop_back();
  paint_operations_.emplace_back(EndLayer{});
}

void Scene::replay(IndexRange range, const Scene& previous) {
  const std::size_t length = previous.paint_operations_.size();
  if (range.end < range.start || range.end > length) range_fault(range, length);
  for (std::size_t i = range.start; i < range.end; ++i) {
    const PaintOperation& operation = previous.paint_operations_[i];
    if (const auto* primitive = std::get_if<Primitive>(&operation)) {
      // A deep copy: vertex and filter lists are duplicated, a surface
      // handle gains a reference.
      insert_primitive(Primitive(*primitive));
    } else if (const auto* layer = std::get_if<StartLayer>(&operation)) {
      push_layer(Bounds(layer->bounds));
    } else {
      pop_layer();
    }
  }
}

void Scene::finish() {
  sort_by_key(shadows_, by_order<Shadow>, sort_keys_);
  sort_by_key(quads_, by_order<Quad>, sort_keys_);
  sort_by_key(paths_, by_order<Path>, sort_keys_);
  sort_by_key(underlines_, by_order<Underline>, sort_keys_);
  sort_by_key(monochrome_sprites_, by_order_then_tile<MonochromeSprite>, sort_keys_);
  sort_by_key(subpixel_sprites_, by_order_then_tile<SubpixelSprite>, sort_keys_);
  sort_by_key(polychrome_sprites_, by_order_then_tile<PolychromeSprite>, sort_keys_);
  // Exactly one opacity per surface: extras dropped, missing ones opaque.
  // Opacities travel with their surfaces through the sort.
  surface_opacities_.resize(surfaces_.size(), 1.0f);
  sort_by_key(surfaces_, by_order<SurfacePrimitive>, sort_keys_, surface_opacities_.data());
  sort_by_key(backdrop_filters_, by_order<BackdropFilter>, sort_keys_);
  sort_by_key(
      filter_boundaries_,
      [](const FilterBoundary& boundary) {
        return (std::uint64_t{boundary.order} << 32) | (boundary.begin ? 0u : 1u);
      },
      sort_keys_);
  compile_plan();
  finished_ = true;
}

void Scene::compile_plan() {
  std::vector<PlanStep> steps = std::move(plan_.steps);
  steps.clear();
  steps.reserve(paint_operations_.size());
  plan_ = RenderPlan{};
  plan_.steps = std::move(steps);

  // Match boundaries in list order: an end closes the innermost open begin.
  boundary_matched_.assign(filter_boundaries_.size(), false);
  match_stack_.clear();
  for (std::size_t i = 0; i < filter_boundaries_.size(); ++i) {
    if (filter_boundaries_[i].begin) {
      match_stack_.push_back(i);
    } else if (!match_stack_.empty()) {
      boundary_matched_[match_stack_.back()] = true;
      match_stack_.pop_back();
    }
  }

  group_stack_.clear();
  std::size_t depth = 0;
  BatchIterator iterator(*this);
  while (auto batch = iterator.next()) {
    const auto* boundary_batch = std::get_if<FilterBoundaryBatch>(&*batch);
    if (!boundary_batch) {
      plan::collect_requirements(plan_, *this, *batch);
      std::visit(
          [&](const auto& step) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(step)>, FilterBoundaryBatch>) {
              plan_.steps.emplace_back(step);
            }
          },
          *batch);
      continue;
    }
    const std::size_t index = boundary_batch->index;
    const FilterBoundary& boundary = filter_boundaries_[index];
    if (boundary.begin) {
      if (boundary_matched_[index]) {
        plan_.max_isolated_depth = std::max(plan_.max_isolated_depth, depth + 1);
        plan_.needs_scene_copy = true;
        if (largest_filter(boundary.filters) > 0.0f) plan_.needs_blur = true;
        group_stack_.push_back(OpenGroup{index, true, depth});
        plan_.steps.emplace_back(BeginFilterGroupStep{true, depth, index});
        ++depth;
      } else {
        group_stack_.push_back(OpenGroup{index, false, depth});
        plan_.steps.emplace_back(BeginFilterGroupStep{false, depth, index});
      }
    } else if (!group_stack_.empty()) {
      const OpenGroup group = group_stack_.back();
      group_stack_.pop_back();
      plan_.steps.emplace_back(EndFilterGroupStep{group.isolated, group.depth, group.boundary_index, index});
      if (group.isolated) {
        ++plan_.isolated_group_count;
        --depth;
      }
    } else {
      plan_.steps.emplace_back(EndFilterGroupStep{false, depth, index, index});
    }
  }

  plan_.step_count = plan_.steps.size();
  plan_.shadows = shadows_.size();
  plan_.quads = quads_.size();
  plan_.paths = paths_.size();
  plan_.underlines = underlines_.size();
  plan_.monochrome_sprites = monochrome_sprites_.size();
  plan_.subpixel_sprites = subpixel_sprites_.size();
  plan_.polychrome_sprites = polychrome_sprites_.size();
  plan_.surfaces = surfaces_.size();
  plan_.backdrop_filters = backdrop_filters_.size();
  plan_.filter_boundaries = filter_boundaries_.size();
}

namespace plan {

void collect_requirements(RenderPlan& plan, const Scene& scene, const Batch& batch) {
  std::visit(Overloaded{
                 [&](const PathsStep& step) {
                   if (step.vertex_count == 0) return;
                   plan.path_vertex_count += step.vertex_count;
                   plan.path_sprite_count += step.sprite_count;
                   plan.estimated_draws += 2;
                   plan.needs_path_rasterization = true;
                 },
                 [&](const SurfacesStep& step) { plan.surface_count += step.range.size(); },
                 [&](const BackdropFiltersStep& step) {
                   plan.backdrop_filter_count += step.range.size();
                   if (step.range.size() > 0) plan.needs_scene_copy = true;
                   for (std::size_t i = step.range.start; i < step.range.end; ++i) {
                     if (largest_filter(scene.backdrop_filters()[i].filters) > 0.0f) plan.needs_blur = true;
                   }
                 },
                 [&](const FilterBoundaryBatch&) {
                   foundation::fatal(
                       "internal error: entered unreachable code: filter boundaries are compiled before "
                       "requirements are collected");
                 },
                 [&](const auto& step) {
                   if (step.range.size() > 0) ++plan.estimated_draws;
                 },
             },
             batch);
}

}  // namespace plan

}  // namespace zeph::scene
