#pragma once

// Fixtures for the layout engine: a style tree goes in, each box's rectangle
// (relative to its parent's border box, device pixels) comes out.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "layout_items.hpp"
#include "zeph/layout/engine/tree.hpp"

namespace zeph::layout::engine::testing {

struct Rectangle {
  float x = 0, y = 0, width = 0, height = 0;
};

struct Box {
  std::function<void(Style&)> style_of = [](Style&) {};
  Rectangle expected;
  std::vector<Box> children;
  std::vector<float> items;  // non-empty: a measured leaf
};

inline NodeId build(LayoutTree& tree, const Box& box) {
  Style style;
  box.style_of(style);
  if (!box.items.empty()) {
    auto items = std::make_unique<Items>();
    items->widths = box.items;
    return tree.new_leaf_with_context(style, std::move(items));
  }
  std::vector<NodeId> children;
  for (const Box& child : box.children) children.push_back(build(tree, child));
  return tree.new_with_children(style, children);
}

inline void expect_rectangles(const LayoutTree& tree, NodeId id, const Box& box, const std::string& path) {
  const Layout& got = tree.layout(id);
  constexpr float tolerance = 1.0f / 64;
  EXPECT_NEAR(got.location.x, box.expected.x, tolerance) << path << " x";
  EXPECT_NEAR(got.location.y, box.expected.y, tolerance) << path << " y";
  EXPECT_NEAR(got.size.width, box.expected.width, tolerance) << path << " width";
  EXPECT_NEAR(got.size.height, box.expected.height, tolerance) << path << " height";
  auto children = tree.children(id);
  ASSERT_EQ(children.size(), box.children.size()) << path;
  for (std::size_t i = 0; i < children.size(); ++i) {
    expect_rectangles(tree, children[i], box.children[i], path + "/" + std::to_string(i));
  }
}

struct Fixture {
  std::string name;
  Size<AvailableSpace> space;
  Box root;
};

inline void run_fixture(const Fixture& fixture) {
  SCOPED_TRACE(fixture.name);
  LayoutTree tree;
  NodeId root = build(tree, fixture.root);
  auto measure = [](Size<std::optional<float>> known, Size<AvailableSpace> space, NodeId node, NodeContext* context,
                    const Style& style) { return measure_items(known, space, node, context, style); };
  tree.compute_layout(root, fixture.space, measure);
  expect_rectangles(tree, root, fixture.root, fixture.name);
}

inline Size<AvailableSpace> definite(float width, float height) {
  return {AvailableSpace::definite(width), AvailableSpace::definite(height)};
}

}  // namespace zeph::layout::engine::testing
