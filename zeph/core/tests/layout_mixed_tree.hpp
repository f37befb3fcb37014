#pragma once

// A large tree of every container kind, for the incrementality checks, the
// allocation check and the benchmarks: a fixed-width root stacks groups of
// sections; each section is a wrapping flex row, a three-column grid, a block
// with an absolute child, or a flex column holding a flex row. Every leaf
// is measured (a row of inline-block items).

#include <memory>
#include <optional>
#include <vector>

#include "layout_items.hpp"

namespace zeph::layout::engine::testing {

enum class SectionKind { FlexRow, Grid, Block, NestedFlex };

struct MixedTree {
  NodeId root;
  struct Leaf {
    NodeId id;
    SectionKind section;
  };
  std::vector<Leaf> leaves;
  std::size_t nodes = 0;
};

inline Style padded_leaf_style() {
  Style s;
  s.padding = {lp(2), lp(2), lp(1), lp(1)};
  return s;
}

class MixedTreeBuilder {
 public:
  explicit MixedTreeBuilder(LayoutTree& tree) : tree_(tree) {}

  MixedTree build(std::size_t target_nodes) {
    std::vector<NodeId> groups;
    int section_index = 0;
    while (out_.nodes + 1 < target_nodes) {
      std::vector<NodeId> sections;
      for (int i = 0; i < 10 && out_.nodes + 1 < target_nodes; ++i) sections.push_back(section(section_index++));
      groups.push_back(node(Style{}, sections));
    }
    Style root;
    root.size.width = px(1200);
    out_.root = node(root, groups);
    return std::move(out_);
  }

 private:
  NodeId node(const Style& style, const std::vector<NodeId>& children) {
    ++out_.nodes;
    return tree_.new_with_children(style, children);
  }

  NodeId leaf(SectionKind kind, int seed) {
    auto items = std::make_unique<Items>();
    for (int i = 0; i < 1 + seed % 4; ++i) items->widths.push_back(static_cast<float>(12 + (seed * 7 + i * 13) % 40));
    const NodeId id = tree_.new_leaf_with_context(padded_leaf_style(), std::move(items));
    ++out_.nodes;
    out_.leaves.push_back({id, kind});
    return id;
  }

  NodeId section(int index) {
    const auto kind = static_cast<SectionKind>(index % 4);
    std::vector<NodeId> children;
    Style s;
    switch (kind) {
      case SectionKind::FlexRow:
        s.display = Display::Flex;
        s.flex_wrap = FlexWrap::Wrap;
        s.gap = {lp(4), lp(2)};
        for (int i = 0; i < 8; ++i) children.push_back(leaf(kind, index + i));
        return node(s, children);
      case SectionKind::Grid:
        s.display = Display::Grid;
        s.grid_template_columns = TrackRepeat{3, TrackMin::Zero, TrackMax::OneFraction};
        s.gap = {lp(3), lp(3)};
        for (int i = 0; i < 6; ++i) children.push_back(leaf(kind, index + i));
        return node(s, children);
      case SectionKind::Block: {
        s.padding = {lp(4), lp(4), lp(4), lp(4)};
        for (int i = 0; i < 4; ++i) children.push_back(leaf(kind, index + i));
        Style absolute;
        absolute.position = Position::Absolute;
        absolute.inset.right = px(0);
        absolute.size = {px(8), px(8)};
        children.push_back(tree_.new_leaf(absolute));
        ++out_.nodes;
        return node(s, children);
      }
      case SectionKind::NestedFlex: {
        s.display = Display::Flex;
        s.flex_direction = FlexDirection::Column;
        Style row;
        row.display = Display::Flex;
        std::vector<NodeId> row_children;
        for (int i = 0; i < 3; ++i) row_children.push_back(leaf(kind, index + i));
        children.push_back(node(row, row_children));
        children.push_back(leaf(kind, index + 3));
        return node(s, children);
      }
    }
    return node(s, children);
  }

  LayoutTree& tree_;
  MixedTree out_;
};

inline MixedTree build_mixed_tree(LayoutTree& tree, std::size_t target_nodes) {
  return MixedTreeBuilder(tree).build(target_nodes);
}

// The leaf's ancestors, itself first.
inline std::vector<NodeId> ancestor_chain(const LayoutTree& tree, NodeId leaf) {
  std::vector<NodeId> chain{leaf};
  for (std::optional<NodeId> at = tree.parent(leaf); at; at = tree.parent(*at)) chain.push_back(*at);
  return chain;
}

}  // namespace zeph::layout::engine::testing
