#pragma once

// The window's layout engine: the only road from elements to the engine
// tree. It converts element styles, keeps per-node side tables (kinds,
// inline alignment, direction records, root spaces, absolute origins and
// bounds, fragments, text runs), resolves writing directions before every
// computation and snaps the engine's unrounded results to device pixels.
// Everything lives for one frame: `clear` makes every LayoutId stale.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "zeph/geometry.hpp"
#include "zeph/layout/engine/tree.hpp"
#include "zeph/unique_function.hpp"

namespace zeph::style {
struct Style;
}
namespace zeph::window {
class Window;
}
namespace zeph::app {
class App;
}

namespace zeph::layout {

using LayoutId = engine::NodeId;
using AvailableSpace = engine::AvailableSpace;

// A rectangle in logical pixels: origin and size.
using Bounds = geometry::Bounds<float>;

// Multiply by a 64-bit odd constant, rotate left by 26 bits.
struct LayoutIdHash {
  std::size_t operator()(LayoutId id) const noexcept {
    const std::uint64_t mixed = id.value * 0x9E37'79B9'7F4A'7C15ull;
    return static_cast<std::size_t>((mixed << 26) | (mixed >> 38));
  }
};

template <class V>
using LayoutIdMap = std::unordered_map<LayoutId, V, LayoutIdHash>;

// A resolved direction shared with the inline code, which keeps references
// to it. Main thread only, so the count is a plain integer.
class DirectionCell {
 public:
  DirectionCell() = default;
  explicit DirectionCell(std::uint8_t value);
  DirectionCell(const DirectionCell& other);
  DirectionCell& operator=(const DirectionCell& other);
  ~DirectionCell();
  std::uint8_t get() const { return shared_->value; }
  void set(std::uint8_t value) { shared_->value = value; }
  std::uint32_t use_count() const { return shared_->count; }

 private:
  struct Shared {
    std::uint32_t count = 1;
    std::uint8_t value = 0;
  };
  void release();
  Shared* shared_ = new Shared{};
};

inline constexpr std::uint8_t kLeftToRight = 0;
inline constexpr std::uint8_t kRightToLeft = 1;
inline constexpr std::uint8_t kNoDirection = 2;

struct LayoutNodeRecord {
  std::optional<std::vector<LayoutId>> direction_sources;  // absent: the layout children
  DirectionCell direction{kLeftToRight};
  std::uint8_t text_direction = kNoDirection;
  std::uint8_t content_direction = kNoDirection;
  std::uint8_t dir = 0;           // 0 none, 1 ltr, 2 rtl, 3 auto
  std::uint8_t unicode_bidi = 0;  // normal, embed, isolate, bidi-override, isolate-override, plaintext
};

// Node kind read by the inline layout: the style's display and whether the
// box is absolutely positioned.
struct NodeKind {
  std::uint8_t display = 0;
  bool absolute = false;
  friend bool operator==(const NodeKind&, const NodeKind&) = default;
};

class MeasureHost;

// A node's bidi mode: the style's unicode-bidi, else isolate when it sets a
// direction, else normal.
std::uint8_t bidi_mode_of(const style::Style& style);

// Measures a leaf in logical pixels: the known width and height, the space
// (definite lengths in logical pixels), and the window and application
// through the host.
using MeasureFunction = UniqueFunction<engine::Size<float>(engine::Size<std::optional<float>> known,
                                                           engine::Size<AvailableSpace> space, MeasureHost& host)>;

// What a computation needs of the window while it measures leaves: the two
// direction bytes the measure functions read, the window and the
// application context. The window core implements it.
class MeasureHost {
 public:
  virtual ~MeasureHost() = default;
  virtual std::uint8_t& layout_direction() = 0;
  virtual std::uint8_t& unicode_bidi() = 0;
  virtual window::Window& window() = 0;
  virtual app::App& app() = 0;
};

class LayoutEngine {
 public:
  LayoutEngine();
  ~LayoutEngine();
  LayoutEngine(LayoutEngine&&) noexcept;
  LayoutEngine& operator=(LayoutEngine&&) noexcept;

  LayoutId request_layout(const style::Style& style, float rem_size, float scale_factor,
                          std::span<const LayoutId> children);
  LayoutId request_measured_layout(const style::Style& style, float rem_size, float scale_factor,
                                   MeasureFunction measure);
  void record_node(LayoutId id, const style::Style& style);

  void compute_layout(LayoutId root, engine::Size<AvailableSpace> space, std::uint8_t inherited_direction,
                      MeasureHost& host, float scale_factor);

  Bounds layout_bounds(LayoutId id, float scale_factor);
  Bounds layout_bounds_in_parent(LayoutId id, float scale_factor);
  void invalidate_subtree(LayoutId id);
  // Stores bounds placed from outside (window coordinates minus the snapped
  // element offset, already applied by the caller) and their fragments.
  void place(LayoutId id, Bounds bounds, float scale_factor, std::optional<std::vector<Bounds>> fragments);

  // (direction, unicode_bidi); a node without a record is fatal.
  std::pair<std::uint8_t, std::uint8_t> node_direction(LayoutId id) const;
  DirectionCell direction_cell(LayoutId id) const;
  void set_text_direction(LayoutId id, std::shared_ptr<const std::string> text);
  void set_direction_sources(LayoutId id, std::span<const LayoutId> sources);
  // The direction a node gives a parent that takes it as a direction source:
  // its content's, or none when it sets a direction of its own or has no record.
  std::uint8_t source_direction(LayoutId id) const;
  // Gives the node a content direction that stands for children it does not
  // have (a reused view's); nothing without a record.
  void set_content_direction(LayoutId id, std::uint8_t direction);
  void fit_root_to_viewport(LayoutId id, float width, float height, float scale_factor);

  void clear();

  // Read by the inline layout.
  const LayoutIdMap<NodeKind>& node_kinds() const { return node_kinds_; }
  const LayoutIdMap<std::uint8_t>& inline_box_alignment() const { return inline_box_alignment_; }
  const LayoutIdMap<std::shared_ptr<const std::vector<Bounds>>>& fragments() const { return fragments_; }
  LayoutIdMap<std::shared_ptr<const void>>& text_runs() { return text_runs_; }
  const engine::LayoutTree& tree() const { return tree_; }
  const LayoutNodeRecord* record(LayoutId id) const;
  // Computations run so far, for tests that count recomputations.
  std::uint64_t engine_computations() const { return engine_computations_; }

  // Test hook: forgets one cached absolute origin, to reach the fatal stop
  // that guards `layout_bounds`.
  void forget_absolute_origin_for_testing(LayoutId id) { absolute_origins_.erase(id); }
  // Test hook: forgets a node's direction record, to reach the fatal stop of
  // `node_direction`.
  void forget_record_for_testing(LayoutId id) { node_records_.erase(id); }

 private:
  struct MeasuredLeaf;
  void propagate_direction(LayoutId node, std::uint8_t inherited, LayoutIdMap<bool>& visited,
                           std::vector<LayoutId>& changed);
  std::uint8_t content_direction(LayoutId node) const;
  void run_engine(LayoutId root, engine::Size<AvailableSpace> logical_space, MeasureHost& host, float scale_factor);

  engine::LayoutTree tree_;
  std::vector<LayoutId> scratch_stack_;
  LayoutIdMap<Bounds> absolute_bounds_;
  LayoutIdMap<engine::Point> absolute_origins_;
  LayoutIdMap<engine::Size<AvailableSpace>> root_spaces_;
  LayoutIdMap<std::uint8_t> inline_box_alignment_;
  LayoutIdMap<std::shared_ptr<const void>> text_runs_;
  LayoutIdMap<std::shared_ptr<const std::vector<Bounds>>> fragments_;
  LayoutIdMap<NodeKind> node_kinds_;
  LayoutIdMap<LayoutNodeRecord> node_records_;
  std::uint64_t engine_computations_ = 0;
};

}  // namespace zeph::layout
