#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "zeph/tab_stop.hpp"

namespace zeph::tab_stop {
namespace {

using window::FocusHandle;
using window::FocusId;

// A frame's registrations written as steps: a named handle with its tab
// index (a trailing '~' makes it no tab stop), "(" N to open a group, ")" to
// close one.
struct Step {
  std::string name;
  std::int64_t index = 0;
};
Step handle(std::string name, std::int64_t index) { return Step{std::move(name), index}; }
Step group(std::int64_t index) { return Step{"(", index}; }
Step end() { return Step{")", 0}; }

struct Frame {
  std::shared_ptr<window::FocusTable> table = std::make_shared<window::FocusTable>();
  std::map<std::string, FocusHandle> handles;
  std::map<FocusId, std::string> names;
  TabStopMap map;

  void draw(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      if (step.name == "(") {
        map.begin_group(step.index);
      } else if (step.name == ")") {
        map.end_group();
      } else {
        map.insert(handle_of(step));
      }
    }
  }
  FocusHandle& handle_of(const Step& step) {
    std::string name = step.name;
    bool stop = !name.ends_with('~');
    if (!stop) name.pop_back();
    auto found = handles.find(name);
    if (found == handles.end()) {
      FocusHandle made = FocusHandle::create(table);
      made.tab_index(step.index).tab_stop(stop);
      names.emplace(made.id(), name);
      found = handles.emplace(name, std::move(made)).first;
    }
    return found->second;
  }
  std::string name(const std::optional<FocusHandle>& focused) const {
    return focused ? names.at(focused->id()) : "none";
  }
  // Tab from nothing through one full round (one step past the first again).
  std::vector<std::string> tab_round() const {
    std::vector<std::string> visited;
    std::optional<FocusId> focused;
    for (std::size_t i = 0; i <= handles.size(); ++i) {
      auto next = map.next(focused);
      visited.push_back(name(next));
      if (!next) break;
      focused = next->id();
    }
    return visited;
  }
  std::vector<std::string> shift_tab_round() const {
    std::vector<std::string> visited;
    std::optional<FocusId> focused;
    for (std::size_t i = 0; i <= handles.size(); ++i) {
      auto prev = map.prev(focused);
      visited.push_back(name(prev));
      if (!prev) break;
      focused = prev->id();
    }
    return visited;
  }
};

TEST(TabStopOrder, TabAndShiftTabWalkTheOrderAndWrap) {
  struct Case {
    const char* name;
    std::vector<Step> frame;
    std::vector<std::string> tab;        // from nothing, one round and back to the start
    std::vector<std::string> shift_tab;
  };
  const Case cases[] = {
      {"registration order without indices",
       {handle("a", 0), handle("b", 0), handle("c", 0)},
       {"a", "b", "c", "a"},
       {"c", "b", "a", "c"}},
      {"indices 2, 1, 1", {handle("two", 2), handle("one", 1), handle("uno", 1)}, {"one", "uno", "two", "one"},
       {"two", "uno", "one", "two"}},
      {"-1 before 0", {handle("zero", 0), handle("minus", -1)}, {"minus", "zero", "minus"}, {"zero", "minus", "zero"}},
      {"[1, 5] < [2, 0] < [3]",
       {handle("three", 3), group(2), handle("two-zero", 0), end(), group(1), handle("one-five", 5), end()},
       {"one-five", "two-zero", "three", "one-five"},
       {"three", "two-zero", "one-five", "three"}},
      {"[1] before [1, 0]",
       {group(1), handle("grouped", 0), end(), handle("top", 1)},
       {"top", "grouped", "top"},
       {"grouped", "top", "grouped"}},
      {"a group of 1 holding 5 and 0 beside a 2",
       {handle("two", 2), group(1), handle("five", 5), handle("zero", 0), end()},
       {"zero", "five", "two", "zero"},
       {"two", "five", "zero", "two"}},
      {"non-stops are skipped",
       {handle("a", 0), handle("b~", 0), handle("c", 0), handle("d~", 0)},
       {"a", "c", "a"},
       {"c", "a", "c"}},
      {"no stops at all", {handle("a~", 0), handle("b~", 0)}, {"none"}, {"none"}},
      {"nothing registered", {}, {"none"}, {"none"}},
      {"an unclosed group and a stray end",
       {end(), group(1), handle("in", 0), handle("in2", 0)},
       {"in", "in2", "in"},
       {"in2", "in", "in2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    frame.draw(c.frame);
    EXPECT_FALSE(frame.map.order().invariant_violation(Context{}).has_value());
    std::vector<std::string> tab = frame.tab_round();
    tab.resize(std::min(tab.size(), c.tab.size()));
    EXPECT_EQ(tab, c.tab);
    std::vector<std::string> shift_tab = frame.shift_tab_round();
    shift_tab.resize(std::min(shift_tab.size(), c.shift_tab.size()));
    EXPECT_EQ(shift_tab, c.shift_tab);
  }
}

TEST(TabStopOrder, AFocusedNonStopMovesToTheStopsAroundItsPlace) {
  Frame frame;
  frame.draw({handle("a", 0), handle("b~", 0), handle("c", 0)});
  FocusId b = frame.handles.at("b").id();
  EXPECT_EQ(frame.name(frame.map.next(b)), "c");
  EXPECT_EQ(frame.name(frame.map.prev(b)), "a");
  // A focused id this frame did not register counts as nothing focused.
  auto elsewhere = FocusHandle::create(frame.table);
  EXPECT_EQ(frame.name(frame.map.next(elsewhere.id())), "a");
  EXPECT_EQ(frame.name(frame.map.prev(elsewhere.id())), "c");
}

TEST(TabStopOrder, TheSameIdTwiceKeepsBothNodesAndMapsTheLater) {
  Frame frame;
  frame.draw({handle("x", 0), handle("y", 0), handle("x", 0)});
  EXPECT_EQ(frame.map.order().summary().tab_stops, 3u);
  FocusId x = frame.handles.at("x").id();
  EXPECT_EQ(frame.map.by_id().at(x).node_insertion_index, 2u);
  // From x's later place, Tab wraps to the first stop, which is x again.
  EXPECT_EQ(frame.name(frame.map.next(x)), "x");
  EXPECT_EQ(frame.name(frame.map.prev(x)), "y");
  // The history holds a reference per registration.
  EXPECT_EQ(frame.table->count(x), 3u);
  frame.map.clear();
  EXPECT_EQ(frame.table->count(x), 1u);
  EXPECT_TRUE(frame.map.order().is_empty());
  EXPECT_TRUE(frame.map.by_id().empty());
  EXPECT_EQ(frame.name(frame.map.next(std::nullopt)), "none");
}

TEST(TabStopOrder, ReplayReproducesTheRecordedOrder) {
  Frame frame;
  frame.draw({handle("top", 3), group(1), handle("g-five", 5), group(-2), handle("inner", 0), end(),
              handle("g-zero", 0), end(), handle("after", 0), handle("skip~", 0)});
  TabStopMap replayed;
  replayed.begin_group(7);  // the replay lands inside an open group of the new frame
  replayed.replay(frame.map.insertion_history());
  replayed.end_group();
  EXPECT_EQ(replayed.insertion_history().size(), frame.map.insertion_history().size() + 2);
  EXPECT_TRUE(replayed.current_path().empty());
  std::vector<std::string> original;
  std::vector<std::string> again;
  for (const TabStopNode& node : frame.map.order().items()) {
    original.push_back(frame.names.at(std::get<Insert>(frame.map.insertion_history()[node.node_insertion_index]).handle.id()));
  }
  for (const TabStopNode& node : replayed.order().items()) {
    EXPECT_EQ(node.path.front(), 7);
    again.push_back(frame.names.at(std::get<Insert>(replayed.insertion_history()[node.node_insertion_index]).handle.id()));
  }
  EXPECT_EQ(original, (std::vector<std::string>{"after", "skip", "inner", "g-zero", "g-five", "top"}));
  EXPECT_EQ(again, original);
}

}  // namespace
}  // namespace zeph::tab_stop
