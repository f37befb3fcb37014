// Right to left as a property: every oracle tree, mirrored (each left and
// right swapped and every direction flipped), lays out as the mirror image of
// the original. Each box at (x, width) inside a parent of width W moves to
// W - x - width; vertical positions and all sizes stay.

#include <gtest/gtest.h>

#include "layout_oracle.hpp"

namespace zeph::layout::engine::testing {
namespace {

template <class T>
void swap_sides(Rect<T>& edges) {
  std::swap(edges.left, edges.right);
}

OracleBox mirrored(const OracleBox& box) {
  OracleBox out = box;
  Style& s = out.style;
  s.direction = s.direction == Direction::Ltr ? Direction::Rtl : Direction::Ltr;
  swap_sides(s.margin);
  swap_sides(s.padding);
  swap_sides(s.border);
  swap_sides(s.inset);
  out.children.clear();
  for (const OracleBox& child : box.children) out.children.push_back(mirrored(child));
  return out;
}

void expect_mirror(const LayoutTree& original, NodeId a, const LayoutTree& mirror, NodeId b, float parent_width,
                   const std::string& path) {
  const Layout& ltr = original.layout(a);
  const Layout& rtl = mirror.layout(b);
  constexpr float tolerance = 1.0f / 64;
  if (original.style(a).display == Display::None) {
    // A hidden box has no place to mirror; it stays empty.
    EXPECT_EQ(rtl, Layout{}) << path;
    return;
  }
  EXPECT_NEAR(rtl.location.x, parent_width - ltr.location.x - ltr.size.width, tolerance) << path << " x";
  EXPECT_NEAR(rtl.location.y, ltr.location.y, tolerance) << path << " y";
  EXPECT_NEAR(rtl.size.width, ltr.size.width, tolerance) << path << " width";
  EXPECT_NEAR(rtl.size.height, ltr.size.height, tolerance) << path << " height";
  const auto left = original.children(a);
  const auto right = mirror.children(b);
  ASSERT_EQ(left.size(), right.size()) << path;
  for (std::size_t i = 0; i < left.size(); ++i) {
    expect_mirror(original, left[i], mirror, right[i], ltr.size.width, path + "/" + std::to_string(i));
  }
}

struct MirrorCase {
  std::string suite;
  std::size_t index;
  friend void PrintTo(const MirrorCase& c, std::ostream* out) { *out << c.suite << " case " << c.index; }
};

const std::vector<OracleCase>& suite(const std::string& name) {
  static const std::vector<OracleCase> block = load_oracle("block");
  static const std::vector<OracleCase> flex = load_oracle("flex");
  static const std::vector<OracleCase> grid = load_oracle("grid");
  return name == "block" ? block : name == "flex" ? flex : grid;
}

std::vector<MirrorCase> mirror_cases() {
  std::vector<MirrorCase> out;
  for (const char* name : {"block", "flex", "grid"}) {
    for (std::size_t i = 0; i < suite(name).size(); ++i) out.push_back({name, i});
  }
  return out;
}

class MirrorProperty : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(MirrorProperty, RightToLeftIsTheMirrorImage) {
  const OracleCase& c = suite(GetParam().suite).at(GetParam().index);
  SCOPED_TRACE(c.name);
  LayoutTree original;
  const NodeId a = build_oracle(original, c.root);
  compute_oracle_case(original, a, c);
  LayoutTree mirror;
  const NodeId b = build_oracle(mirror, mirrored(c.root));
  compute_oracle_case(mirror, b, c);
  // The root sits at its own margin; only its size must agree.
  EXPECT_NEAR(mirror.layout(b).size.width, original.layout(a).size.width, 1.0f / 64);
  EXPECT_NEAR(mirror.layout(b).size.height, original.layout(a).size.height, 1.0f / 64);
  const auto left = original.children(a);
  const auto right = mirror.children(b);
  ASSERT_EQ(left.size(), right.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    expect_mirror(original, left[i], mirror, right[i], original.layout(a).size.width, c.name + "/" + std::to_string(i));
  }
}

std::string mirror_name(const ::testing::TestParamInfo<MirrorCase>& param) {
  return param.param.suite + "_" + oracle_test_name(suite(param.param.suite).at(param.param.index).name);
}

INSTANTIATE_TEST_SUITE_P(Oracle, MirrorProperty, ::testing::ValuesIn(mirror_cases()), mirror_name);

}  // namespace
}  // namespace zeph::layout::engine::testing
