#pragma once

// Reads the layout oracle's fixtures: style trees written as CSS
// declarations, with the rectangles a browser gave each box. The CSS reader
// here knows only the properties and forms the engine style can hold.

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "layout_fixture.hpp"

namespace zeph::layout::engine::testing {

struct OracleBox {
  std::string css;
  Style style;
  bool measured = false;
  std::vector<float> items;
  Rectangle expected;
  std::vector<OracleBox> children;
};

struct OracleCase {
  std::string name;
  Size<AvailableSpace> space;
  OracleBox root;
};

namespace css {

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

inline std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] == '(') ++depth;
    if (i < s.size() && s[i] == ')') --depth;
    if (i == s.size() || (s[i] == ' ' && depth == 0)) {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

inline float number(std::string_view s) {
  float value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc{}) ADD_FAILURE() << "not a number: " << s;
  (void)end;
  return value;
}

inline Dimension dimension(std::string_view v) {
  if (v == "auto") return Dimension::automatic();
  if (v.ends_with("px")) return Dimension::length(number(v.substr(0, v.size() - 2)));
  if (v.ends_with('%')) return Dimension::percent(number(v.substr(0, v.size() - 1)) / 100);
  if (v == "0") return Dimension::length(0);
  ADD_FAILURE() << "unknown length " << v;
  return {};
}

inline LengthPercentage length_percentage(std::string_view v) {
  const Dimension d = dimension(v);
  return d.kind == Dimension::Kind::Percent ? LengthPercentage::percent(d.value) : LengthPercentage::length(d.value);
}

// Expands one to four values to left, right, top, bottom.
template <class T, class F>
Rect<T> edges(std::string_view v, F convert) {
  const auto w = words(v);
  const T top = convert(w[0]);
  const T right = w.size() > 1 ? convert(w[1]) : top;
  const T bottom = w.size() > 2 ? convert(w[2]) : top;
  const T left = w.size() > 3 ? convert(w[3]) : right;
  return {left, right, top, bottom};
}

inline AlignItems align_items(std::string_view v) {
  static const std::pair<std::string_view, AlignItems> table[] = {
      {"start", AlignItems::Start},         {"end", AlignItems::End},       {"flex-start", AlignItems::FlexStart},
      {"flex-end", AlignItems::FlexEnd},    {"center", AlignItems::Center}, {"baseline", AlignItems::Baseline},
      {"stretch", AlignItems::Stretch}};
  for (const auto& [name, value] : table) {
    if (name == v) return value;
  }
  ADD_FAILURE() << "unknown alignment " << v;
  return AlignItems::Stretch;
}

inline AlignContent align_content(std::string_view v) {
  static const std::pair<std::string_view, AlignContent> table[] = {
      {"start", AlignContent::Start},           {"end", AlignContent::End},
      {"flex-start", AlignContent::FlexStart},  {"flex-end", AlignContent::FlexEnd},
      {"center", AlignContent::Center},         {"stretch", AlignContent::Stretch},
      {"space-between", AlignContent::SpaceBetween}, {"space-evenly", AlignContent::SpaceEvenly},
      {"space-around", AlignContent::SpaceAround}};
  for (const auto& [name, value] : table) {
    if (name == v) return value;
  }
  ADD_FAILURE() << "unknown distribution " << v;
  return AlignContent::Stretch;
}

inline Overflow overflow(std::string_view v) {
  if (v == "hidden") return Overflow::Hidden;
  if (v == "clip") return Overflow::Clip;
  if (v == "scroll") return Overflow::Scroll;
  return Overflow::Visible;
}

// repeat(N, minmax(MIN, MAX))
inline TrackRepeat tracks(std::string_view v) {
  TrackRepeat repeat;
  const auto open = v.find('(');
  const auto comma = v.find(',');
  repeat.count = static_cast<std::uint16_t>(number(trim(v.substr(open + 1, comma - open - 1))));
  const std::string_view rest = v.substr(comma + 1);
  repeat.min = rest.find("min-content") != std::string_view::npos ? TrackMin::MinContent : TrackMin::Zero;
  repeat.max = rest.find("max-content") != std::string_view::npos ? TrackMax::MaxContent : TrackMax::OneFraction;
  return repeat;
}

inline GridPlacement placement(std::string_view v) {
  v = trim(v);
  if (v == "auto") return {};
  if (v.starts_with("span ")) return {GridPlacement::Kind::Span, static_cast<std::int16_t>(number(v.substr(5)))};
  return {GridPlacement::Kind::Line, static_cast<std::int16_t>(number(v))};
}

inline GridLine grid_line(std::string_view v) {
  const auto slash = v.find('/');
  if (slash == std::string_view::npos) return {placement(v), {}};
  return {placement(v.substr(0, slash)), placement(v.substr(slash + 1))};
}

inline Style parse(std::string_view text) {
  Style s;
  while (!text.empty()) {
    const auto end = text.find(';');
    const std::string_view declaration = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view p = trim(declaration.substr(0, colon));
    const std::string_view v = trim(declaration.substr(colon + 1));
    if (p == "display") {
      s.display = v == "flex" ? Display::Flex : v == "grid" ? Display::Grid : v == "none" ? Display::None : Display::Block;
    } else if (p == "position") {
      s.position = v == "absolute" ? Position::Absolute : Position::Relative;
    } else if (p == "direction") {
      s.direction = v == "rtl" ? Direction::Rtl : Direction::Ltr;
    } else if (p == "overflow") {
      s.overflow_x = s.overflow_y = overflow(v);
    } else if (p == "overflow-x") {
      s.overflow_x = overflow(v);
    } else if (p == "overflow-y") {
      s.overflow_y = overflow(v);
    } else if (p == "width") {
      s.size.width = dimension(v);
    } else if (p == "height") {
      s.size.height = dimension(v);
    } else if (p == "min-width") {
      s.min_size.width = dimension(v);
    } else if (p == "min-height") {
      s.min_size.height = dimension(v);
    } else if (p == "max-width") {
      s.max_size.width = dimension(v);
    } else if (p == "max-height") {
      s.max_size.height = dimension(v);
    } else if (p == "aspect-ratio") {
      s.aspect_ratio = number(v);
    } else if (p == "margin") {
      s.margin = edges<Dimension>(v, dimension);
    } else if (p == "margin-left") {
      s.margin.left = dimension(v);
    } else if (p == "margin-right") {
      s.margin.right = dimension(v);
    } else if (p == "margin-top") {
      s.margin.top = dimension(v);
    } else if (p == "margin-bottom") {
      s.margin.bottom = dimension(v);
    } else if (p == "padding") {
      s.padding = edges<LengthPercentage>(v, length_percentage);
    } else if (p == "padding-left") {
      s.padding.left = length_percentage(v);
    } else if (p == "padding-right") {
      s.padding.right = length_percentage(v);
    } else if (p == "padding-top") {
      s.padding.top = length_percentage(v);
    } else if (p == "padding-bottom") {
      s.padding.bottom = length_percentage(v);
    } else if (p == "border-width") {
      s.border = edges<LengthPercentage>(v, length_percentage);
    } else if (p == "left") {
      s.inset.left = dimension(v);
    } else if (p == "right") {
      s.inset.right = dimension(v);
    } else if (p == "top") {
      s.inset.top = dimension(v);
    } else if (p == "bottom") {
      s.inset.bottom = dimension(v);
    } else if (p == "align-items") {
      s.align_items = align_items(v);
    } else if (p == "align-self") {
      s.align_self = align_items(v);
    } else if (p == "align-content") {
      s.align_content = align_content(v);
    } else if (p == "justify-content") {
      s.justify_content = align_content(v);
    } else if (p == "gap") {
      const auto w = words(v);
      s.gap.height = length_percentage(w[0]);
      s.gap.width = length_percentage(w.size() > 1 ? w[1] : w[0]);
    } else if (p == "row-gap") {
      s.gap.height = length_percentage(v);
    } else if (p == "column-gap") {
      s.gap.width = length_percentage(v);
    } else if (p == "flex-direction") {
      s.flex_direction = v == "column"           ? FlexDirection::Column
                         : v == "row-reverse"    ? FlexDirection::RowReverse
                         : v == "column-reverse" ? FlexDirection::ColumnReverse
                                                 : FlexDirection::Row;
    } else if (p == "flex-wrap") {
      s.flex_wrap = v == "wrap" ? FlexWrap::Wrap : v == "wrap-reverse" ? FlexWrap::WrapReverse : FlexWrap::NoWrap;
    } else if (p == "flex-basis") {
      s.flex_basis = dimension(v);
    } else if (p == "flex-grow") {
      s.flex_grow = number(v);
    } else if (p == "flex-shrink") {
      s.flex_shrink = number(v);
    } else if (p == "grid-template-columns") {
      s.grid_template_columns = tracks(v);
    } else if (p == "grid-template-rows") {
      s.grid_template_rows = tracks(v);
    } else if (p == "grid-row") {
      s.grid_row = grid_line(v);
    } else if (p == "grid-column") {
      s.grid_column = grid_line(v);
    } else {
      ADD_FAILURE() << "the oracle reader does not know " << p;
    }
  }
  return s;
}

}  // namespace css

inline AvailableSpace space_of(const nlohmann::json& v) {
  if (v.is_number()) return AvailableSpace::definite(v.get<float>());
  return v.get<std::string>() == "min-content" ? AvailableSpace::min_content() : AvailableSpace::max_content();
}

inline OracleBox oracle_box(const nlohmann::json& j) {
  OracleBox box;
  box.css = j.value("style", "");
  box.style = css::parse(box.css);
  const auto& e = j.at("expected");
  box.expected = {e[0].get<float>(), e[1].get<float>(), e[2].get<float>(), e[3].get<float>()};
  if (j.contains("scrollbar")) box.style.scrollbar_width = j.at("scrollbar").get<float>();
  if (j.contains("items")) {
    box.measured = true;
    box.items = j.at("items").get<std::vector<float>>();
  }
  if (j.contains("children")) {
    for (const auto& child : j.at("children")) box.children.push_back(oracle_box(child));
  }
  return box;
}

inline std::vector<OracleCase> load_oracle(const std::string& suite) {
  const std::string path = std::string(ZEPH_LAYOUT_ORACLE_DIR) + "/" + suite + ".json";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  const nlohmann::json file = nlohmann::json::parse(in);
  std::vector<OracleCase> cases;
  for (const auto& c : file.at("cases")) {
    cases.push_back({c.at("name").get<std::string>(), {space_of(c.at("space")[0]), space_of(c.at("space")[1])},
                     oracle_box(c.at("root"))});
  }
  return cases;
}

inline NodeId build_oracle(LayoutTree& tree, const OracleBox& box) {
  if (box.measured) {
    auto items = std::make_unique<Items>();
    items->widths = box.items;
    return tree.new_leaf_with_context(box.style, std::move(items));
  }
  std::vector<NodeId> children;
  for (const OracleBox& child : box.children) children.push_back(build_oracle(tree, child));
  return tree.new_with_children(box.style, children);
}

inline void expect_oracle(const LayoutTree& tree, NodeId id, const OracleBox& box, const std::string& path) {
  const Layout& got = tree.layout(id);
  constexpr float tolerance = 1.0f / 64;
  const std::string where = path + " {" + box.css + "}";
  EXPECT_NEAR(got.location.x, box.expected.x, tolerance) << where << " x";
  EXPECT_NEAR(got.location.y, box.expected.y, tolerance) << where << " y";
  EXPECT_NEAR(got.size.width, box.expected.width, tolerance) << where << " width";
  EXPECT_NEAR(got.size.height, box.expected.height, tolerance) << where << " height";
  const auto children = tree.children(id);
  ASSERT_EQ(children.size(), box.children.size()) << where;
  for (std::size_t i = 0; i < children.size(); ++i) {
    expect_oracle(tree, children[i], box.children[i], path + "/" + std::to_string(i));
  }
}

inline void compute_oracle_case(LayoutTree& tree, NodeId root, const OracleCase& c) {
  auto measure = [](Size<std::optional<float>> known, Size<AvailableSpace> space, NodeId node, NodeContext* context,
                    const Style& style) { return measure_items(known, space, node, context, style); };
  tree.compute_layout(root, c.space, measure);
}

// A case's name as a test name: letters and digits, the rest underscores.
inline std::string oracle_test_name(const std::string& name) {
  std::string out;
  for (char ch : name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return out;
}

inline void run_oracle_case(const OracleCase& c) {
  SCOPED_TRACE(c.name);
  LayoutTree tree;
  const NodeId root = build_oracle(tree, c.root);
  compute_oracle_case(tree, root, c);
  expect_oracle(tree, root, c.root, c.name);
}

}  // namespace zeph::layout::engine::testing
