#include "zeph/tab_stop.hpp"

#include <algorithm>

#include "zeph/sum_tree/cursor.hpp"

template class zeph::sum_tree::SumTree<zeph::tab_stop::TabStopNode>;

namespace zeph::tab_stop {

namespace {

const Context context;

}  // namespace

void TabStopSummary::add_summary(const TabStopSummary& following, const Context&) {
  max_index = following.max_index;
  max_path = following.max_path;
  tab_stops += following.tab_stops;
}

TabStopSummary TabStopNode::summary(const Context&) const {
  return TabStopSummary{node_insertion_index, path, tab_stop ? 1u : 0u};
}

void TabStopNode::add_summary(const TabStopSummary& summary, const Context&) {
  path = summary.max_path;
  node_insertion_index = summary.max_index;
}

std::weak_ordering TabStopNode::cmp(const TabStopNode& position, const Context&) const {
  if (auto order = std::lexicographical_compare_three_way(path.begin(), path.end(), position.path.begin(),
                                                          position.path.end());
      order != 0) {
    return order;
  }
  return node_insertion_index <=> position.node_insertion_index;
}

TabStopMap::TabStopMap() : order_(context) {}

void TabStopMap::insert(const window::FocusHandle& handle) {
  insertion_history_.push_back(Insert{handle});
  TabStopNode node;
  node.path = current_path_;
  node.path.push_back(handle.tab_index());
  node.node_insertion_index = insertion_history_.size() - 1;
  node.tab_stop = handle.tab_stop();
  by_id_.insert_or_assign(handle.id(), node);
  order_.insert_or_replace<TabStopNode>(std::move(node), context);
}

void TabStopMap::begin_group(std::int64_t tab_index) {
  insertion_history_.push_back(Group{tab_index});
  current_path_.push_back(tab_index);
}

void TabStopMap::end_group() {
  insertion_history_.push_back(GroupEnd{});
  if (!current_path_.empty()) current_path_.pop_back();
}

void TabStopMap::replay(std::span<const TabStopOperation> operations) {
  for (const TabStopOperation& operation : operations) {
    if (const auto* insert_op = std::get_if<Insert>(&operation)) {
      insert(insert_op->handle);
    } else if (const auto* group = std::get_if<Group>(&operation)) {
      begin_group(group->tab_index);
    } else {
      end_group();
    }
  }
}

void TabStopMap::clear() {
  order_ = sum_tree::SumTree<TabStopNode>(context);
  insertion_history_.clear();
  by_id_.clear();
  current_path_.clear();
}

std::optional<TabStopNode> TabStopMap::tab_stop_after(const TabStopNode& node) const {
  auto cursor = order_.cursor<TabStopNode>(context);
  cursor.seek(node, sum_tree::Bias::Left);
  for (cursor.next(); const TabStopNode* item = cursor.item(); cursor.next()) {
    if (item->tab_stop) return *item;
  }
  return std::nullopt;
}

std::optional<TabStopNode> TabStopMap::tab_stop_before(const TabStopNode& node) const {
  auto cursor = order_.cursor<TabStopNode>(context);
  cursor.seek(node, sum_tree::Bias::Left);
  for (cursor.prev(); const TabStopNode* item = cursor.item(); cursor.prev()) {
    if (item->tab_stop) return *item;
  }
  return std::nullopt;
}

std::optional<window::FocusHandle> TabStopMap::next(std::optional<window::FocusId> focused) const {
  std::optional<TabStopNode> found;
  if (focused) {
    if (auto entry = by_id_.find(*focused); entry != by_id_.end()) found = tab_stop_after(entry->second);
  }
  if (!found) {
    if (order_.is_empty()) return std::nullopt;
    auto cursor = order_.cursor<TabStopNode>(context);
    cursor.next();
    const TabStopNode& first = *cursor.item();
    found = first.tab_stop ? std::optional(first) : tab_stop_after(first);
  }
  if (!found) return std::nullopt;
  return handle_at(*found);
}

std::optional<window::FocusHandle> TabStopMap::prev(std::optional<window::FocusId> focused) const {
  std::optional<TabStopNode> found;
  if (focused) {
    if (auto entry = by_id_.find(*focused); entry != by_id_.end()) found = tab_stop_before(entry->second);
  }
  if (!found) {
    const TabStopNode* last = order_.last();
    if (!last) return std::nullopt;
    found = last->tab_stop ? std::optional(*last) : tab_stop_before(*last);
  }
  if (!found) return std::nullopt;
  return handle_at(*found);
}

std::optional<window::FocusHandle> TabStopMap::handle_at(const TabStopNode& node) const {
  if (node.node_insertion_index >= insertion_history_.size()) {
    foundation::fatal("index out of bounds: the len is " + std::to_string(insertion_history_.size()) +
                      " but the index is " + std::to_string(node.node_insertion_index));
  }
  const auto* insert_op = std::get_if<Insert>(&insertion_history_[node.node_insertion_index]);
  if (!insert_op) return std::nullopt;
  return window::FocusHandle::for_live_id(insert_op->handle.id(), insert_op->handle.table());
}

}  // namespace zeph::tab_stop
