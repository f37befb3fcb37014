#pragma once

// The keyboard tab order of one frame. Every element with a focus handle
// registers it while the frame is drawn, inside the tab groups that enclose
// it; the order sorts by the path of tab indices (group indices outermost
// first, then the handle's own), then by registration. Tab and Shift-Tab ask
// it for the handle after or before the focused one, wrapping at the ends.
// The order is a sum tree, so an insertion and a neighbour lookup take
// logarithmic time however many focusable elements the frame has.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zeph/sum_tree/sum_tree.hpp"
#include "zeph/window/focus.hpp"
#include "zeph_scheduler/small_vec.hpp"

namespace zeph::tab_stop {

using TabPath = SmallVec<std::int64_t, 6>;
using Context = sum_tree::EmptyContext;

// The last node of a subtree in tree order, and how many tab stops it holds.
struct TabStopSummary {
  using Context = tab_stop::Context;
  std::uint64_t max_index = 0;
  TabPath max_path;
  std::uint64_t tab_stops = 0;

  static TabStopSummary zero(const Context&) { return TabStopSummary{}; }
  void add_summary(const TabStopSummary& following, const Context&);
  bool operator==(const TabStopSummary&) const = default;
};

// One registration: the tree's item, its own seek target and the dimension
// its cursors add up (a position is the last node passed).
struct TabStopNode {
  using Summary = TabStopSummary;
  TabPath path;
  std::uint64_t node_insertion_index = 0;
  bool tab_stop = false;

  TabStopSummary summary(const Context&) const;
  static TabStopNode zero(const Context&) { return TabStopNode{}; }
  void add_summary(const TabStopSummary& summary, const Context&);
  // Paths element by element (a prefix first), then registration order.
  std::weak_ordering cmp(const TabStopNode& position, const Context&) const;
  bool operator==(const TabStopNode&) const = default;
};

struct Insert {
  window::FocusHandle handle;
};
struct Group {
  std::int64_t tab_index = 0;
};
struct GroupEnd {};
using TabStopOperation = std::variant<Insert, Group, GroupEnd>;

class TabStopMap {
 public:
  TabStopMap();

  // Registers a handle at the current group path.
  void insert(const window::FocusHandle& handle);
  // Opens a tab group: the handles registered until `end_group` sort under
  // its index.
  void begin_group(std::int64_t tab_index);
  // Closes the innermost group (nothing to close: nothing happens).
  void end_group();
  // Runs recorded operations again, in order (a view reused from the last
  // frame replays what its elements recorded).
  void replay(std::span<const TabStopOperation> operations);
  // Empties the map for the next frame, releasing the recorded handles.
  void clear();

  // The first tab stop after the node, or nothing.
  std::optional<TabStopNode> tab_stop_after(const TabStopNode& node) const;
  // The last tab stop before the node, or nothing.
  std::optional<TabStopNode> tab_stop_before(const TabStopNode& node) const;
  // The handle Tab moves to from `focused`: the next tab stop, or the first
  // one when nothing (or nothing registered here) is focused or the focused
  // one is the last.
  std::optional<window::FocusHandle> next(std::optional<window::FocusId> focused) const;
  // The handle Shift-Tab moves to, the mirror image of `next`.
  std::optional<window::FocusHandle> prev(std::optional<window::FocusId> focused) const;

  const std::vector<TabStopOperation>& insertion_history() const { return insertion_history_; }
  const std::unordered_map<window::FocusId, TabStopNode, window::FocusIdHash>& by_id() const { return by_id_; }
  const TabPath& current_path() const { return current_path_; }
  const sum_tree::SumTree<TabStopNode>& order() const { return order_; }

 private:
  std::optional<window::FocusHandle> handle_at(const TabStopNode& node) const;

  std::vector<TabStopOperation> insertion_history_;
  std::unordered_map<window::FocusId, TabStopNode, window::FocusIdHash> by_id_;
  TabPath current_path_;
  sum_tree::SumTree<TabStopNode> order_;
};

}  // namespace zeph::tab_stop

extern template class zeph::sum_tree::SumTree<zeph::tab_stop::TabStopNode>;
