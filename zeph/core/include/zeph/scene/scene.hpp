#pragma once

// Everything one window draws in one frame. Painters insert primitives; the
// scene gives each a draw order through its bounds tree, keeps one list per
// kind in the GPU layout, and `finish` sorts the lists and compiles the
// render plan that the frame encoder walks. Lists, operations, plan steps and
// tree arrays are cleared, never freed, so a warmed-up scene allocates
// nothing per frame for primitives that own no storage.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "zeph/bounds_tree.hpp"
#include "zeph/scene/records.hpp"

namespace zeph::scene {

// The alternatives are in the fixed kind sequence of the scene's lists.
using Primitive = std::variant<Shadow, Quad, Path, Underline, MonochromeSprite, SubpixelSprite, PolychromeSprite,
                               SurfacePrimitive, BackdropFilter, FilterBoundary>;

enum class PrimitiveKind : std::uint8_t {
  Shadow,
  Quad,
  Path,
  Underline,
  MonochromeSprite,
  SubpixelSprite,
  PolychromeSprite,
  Surface,
  BackdropFilter,
  FilterBoundary,
};

struct StartLayer {
  Bounds bounds;
};
struct EndLayer {};

// One accepted insertion, recorded so that a later frame can replay it.
using PaintOperation = std::variant<Primitive, StartLayer, EndLayer>;

// A half-open range of indices into a sorted list (or of paint operations).
struct IndexRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
  friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

struct ShadowsStep {
  bool smoothed = false;
  IndexRange range;
  friend bool operator==(const ShadowsStep&, const ShadowsStep&) = default;
};
struct QuadsStep {
  bool smoothed = false;
  IndexRange range;
  friend bool operator==(const QuadsStep&, const QuadsStep&) = default;
};
struct PathsStep {
  std::size_t vertex_count = 0;
  std::size_t sprite_count = 0;
  IndexRange range;
  friend bool operator==(const PathsStep&, const PathsStep&) = default;
};
struct UnderlinesStep {
  IndexRange range;
  friend bool operator==(const UnderlinesStep&, const UnderlinesStep&) = default;
};
struct MonochromeSpritesStep {
  IndexRange range;
  AtlasTextureId texture_id;
  friend bool operator==(const MonochromeSpritesStep&, const MonochromeSpritesStep&) = default;
};
struct SubpixelSpritesStep {
  IndexRange range;
  AtlasTextureId texture_id;
  friend bool operator==(const SubpixelSpritesStep&, const SubpixelSpritesStep&) = default;
};
struct PolychromeSpritesStep {
  bool smoothed = false;
  IndexRange range;
  AtlasTextureId texture_id;
  friend bool operator==(const PolychromeSpritesStep&, const PolychromeSpritesStep&) = default;
};
struct SurfacesStep {
  IndexRange range;
  friend bool operator==(const SurfacesStep&, const SurfacesStep&) = default;
};
struct BackdropFiltersStep {
  IndexRange range;
  friend bool operator==(const BackdropFiltersStep&, const BackdropFiltersStep&) = default;
};
struct BeginFilterGroupStep {
  bool isolated = false;
  // Nesting depth of isolated groups before this one (0 for an outermost group).
  std::size_t depth = 0;
  std::size_t boundary_index = 0;
  friend bool operator==(const BeginFilterGroupStep&, const BeginFilterGroupStep&) = default;
};
struct EndFilterGroupStep {
  bool isolated = false;
  std::size_t depth = 0;
  std::size_t begin_index = 0;
  std::size_t end_index = 0;
  friend bool operator==(const EndFilterGroupStep&, const EndFilterGroupStep&) = default;
};

using PlanStep = std::variant<ShadowsStep, QuadsStep, PathsStep, UnderlinesStep, MonochromeSpritesStep,
                              SubpixelSpritesStep, PolychromeSpritesStep, SurfacesStep, BackdropFiltersStep,
                              BeginFilterGroupStep, EndFilterGroupStep>;

// What the batch iterator yields for a filter boundary, before begin and
// end boundaries are matched.
struct FilterBoundaryBatch {
  std::size_t index = 0;
  friend bool operator==(const FilterBoundaryBatch&, const FilterBoundaryBatch&) = default;
};

using Batch = std::variant<ShadowsStep, QuadsStep, PathsStep, UnderlinesStep, MonochromeSpritesStep,
                           SubpixelSpritesStep, PolychromeSpritesStep, SurfacesStep, BackdropFiltersStep,
                           FilterBoundaryBatch>;

struct RenderPlan {
  std::vector<PlanStep> steps;
  std::size_t step_count = 0;
  // 1 per non-empty batch of shadows, quads, underlines or sprites, 2 per
  // path batch with vertices.
  std::size_t estimated_draws = 0;
  std::size_t path_vertex_count = 0;
  std::size_t path_sprite_count = 0;
  std::size_t surface_count = 0;
  std::size_t backdrop_filter_count = 0;
  std::size_t isolated_group_count = 0;
  std::size_t max_isolated_depth = 0;
  bool needs_path_rasterization = false;
  // The renderer must draw into an intermediate target it can sample.
  bool needs_scene_copy = false;
  bool needs_blur = false;

  std::size_t shadows = 0;
  std::size_t quads = 0;
  std::size_t paths = 0;
  std::size_t underlines = 0;
  std::size_t monochrome_sprites = 0;
  std::size_t subpixel_sprites = 0;
  std::size_t polychrome_sprites = 0;
  std::size_t surfaces = 0;
  std::size_t backdrop_filters = 0;
  std::size_t filter_boundaries = 0;
};

class Scene;

// Walks the sorted lists of a finished scene in draw order: one batch per
// run of one kind that may be drawn with one pipeline and instance range,
// one step per filter boundary.
class BatchIterator {
 public:
  explicit BatchIterator(const Scene& scene);
  std::optional<Batch> next();

 private:
  const Scene* scene_;
  std::size_t cursors_[10] = {};
};

class Scene {
 public:
  // Empties everything for the next frame, keeping every list's storage.
  void clear();

  // Clips the primitive to its content mask (dropping it when nothing is
  // left, filter boundaries excepted), gives it its draw order and stores it.
  void insert_primitive(Primitive primitive);
  // Opens a layer whose primitives share one order, taken for `bounds`.
  void push_layer(const Bounds& bounds);
  void pop_layer();
  // Inserts the paint operations `range` of `previous` again, in sequence,
  // as deep copies. A range outside `previous`'s operations stops the program.
  void replay(IndexRange range, const Scene& previous);
  // Sorts the lists and compiles the plan.
  void finish();
  BatchIterator batches() const { return BatchIterator(*this); }

  const RenderPlan& plan() const { return plan_; }
  bool finished() const { return finished_; }
  // Open filter groups; subpixel text is drawn only when it is 0.
  std::size_t open_filter_depth() const { return open_filter_depth_; }

  bounds_tree::BoundsTree& bounds_tree() { return bounds_tree_; }
  const bounds_tree::BoundsTree& bounds_tree() const { return bounds_tree_; }
  const std::vector<PaintOperation>& paint_operations() const { return paint_operations_; }
  const std::vector<std::optional<DrawOrder>>& layer_stack() const { return layer_stack_; }

  const std::vector<Shadow>& shadows() const { return shadows_; }
  const std::vector<Quad>& quads() const { return quads_; }
  const std::vector<Path>& paths() const { return paths_; }
  const std::vector<Underline>& underlines() const { return underlines_; }
  const std::vector<MonochromeSprite>& monochrome_sprites() const { return monochrome_sprites_; }
  const std::vector<SubpixelSprite>& subpixel_sprites() const { return subpixel_sprites_; }
  const std::vector<PolychromeSprite>& polychrome_sprites() const { return polychrome_sprites_; }
  const std::vector<SurfacePrimitive>& surfaces() const { return surfaces_; }
  const std::vector<BackdropFilter>& backdrop_filters() const { return backdrop_filters_; }
  const std::vector<FilterBoundary>& filter_boundaries() const { return filter_boundaries_; }
  // One opacity per surface, 1.0 unless the window sets another.
  std::vector<float>& surface_opacities() { return surface_opacities_; }
  const std::vector<float>& surface_opacities() const { return surface_opacities_; }

 private:
  friend class BatchIterator;

  void compile_plan();

  bounds_tree::BoundsTree bounds_tree_;
  std::vector<PaintOperation> paint_operations_;
  std::vector<std::optional<DrawOrder>> layer_stack_;
  std::vector<Shadow> shadows_;
  std::vector<Quad> quads_;
  std::vector<Path> paths_;
  std::vector<Underline> underlines_;
  std::vector<MonochromeSprite> monochrome_sprites_;
  std::vector<SubpixelSprite> subpixel_sprites_;
  std::vector<PolychromeSprite> polychrome_sprites_;
  std::vector<SurfacePrimitive> surfaces_;
  std::vector<BackdropFilter> backdrop_filters_;
  std::vector<FilterBoundary> filter_boundaries_;
  std::vector<float> surface_opacities_;
  std::size_t open_filter_depth_ = 0;
  bool finished_ = false;
  RenderPlan plan_;

  // Sorting scratch, kept across frames: (key, index) pairs and the
  // boundary-matching stacks.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sort_keys_;
  std::vector<bool> boundary_matched_;
  std::vector<std::size_t> match_stack_;
  struct OpenGroup {
    std::size_t boundary_index;
    bool isolated;
    std::size_t depth;
  };
  std::vector<OpenGroup> group_stack_;
};

}  // namespace zeph::scene
