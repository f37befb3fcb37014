#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/panic.hpp"
#include "zeph/action.hpp"
#include "zeph/key_dispatch.hpp"

namespace zeph::key_dispatch {
namespace {

using keymap::KeyBinding;
using keymap::KeyContext;
using platform::Keystroke;

struct ActionA : action::UnitAction<ActionA> {
  static constexpr std::string_view action_name = "test::A";
};
struct ActionB : action::UnitAction<ActionB> {
  static constexpr std::string_view action_name = "test::B";
};
struct ActionC : action::UnitAction<ActionC> {
  static constexpr std::string_view action_name = "test::C";
};

std::unique_ptr<action::Action> make_action(std::string_view name) {
  if (name == "A") return std::make_unique<ActionA>();
  if (name == "B") return std::make_unique<ActionB>();
  if (name == "C") return std::make_unique<ActionC>();
  if (name == "NoAction") return std::make_unique<action::NoAction>();
  // "Unbind:test::A" unbinds test::A.
  return std::make_unique<action::Unbind>(std::make_shared<const std::string>(std::string(name.substr(7))));
}

// One keymap and a tree with the context stack Workspace > Pane > Editor,
// each context on its own node; the path ends at the editor node.
struct DispatchFixture : ::testing::Test {
  keymap::SharedKeymap shared_keymap = std::make_shared<keymap::KeymapCell>();
  DispatchTree tree{shared_keymap};
  DispatchPath path;

  void bind(const char* keystrokes, std::string_view action, const char* predicate = nullptr) {
    keymap::PredicatePtr parsed;
    if (predicate) parsed = *keymap::ContextPredicate::parse(predicate);
    auto binding = KeyBinding::load(keystrokes, make_action(action), parsed);
    ASSERT_TRUE(binding.has_value());
    std::vector<KeyBinding> one;
    one.push_back(std::move(*binding));
    shared_keymap->borrow_mut()->add_bindings(std::move(one));
  }
  void build_contexts(std::vector<const char*> texts) {
    DispatchNodeId last = 0;
    for (const char* text : texts) {
      last = tree.push_node();
      KeyContext context;
      KeyContext::parse(text, context);
      tree.set_key_context(context);
    }
    path = tree.path_to_node(last);
  }
  static Keystroke key(const char* text) { return *Keystroke::parse(text); }
  std::vector<std::string> fired(const char* keystrokes) {
    auto typed = *Keystroke::parse_sequence(keystrokes);
    BindingMatch match = tree.match_bindings(std::span(typed.begin(), typed.end()), path);
    std::vector<std::string> names;
    for (const KeyBinding& binding : match.bindings) names.emplace_back(binding.action->name());
    return names;
  }
};

TEST_F(DispatchFixture, DeeperContextsWinAndTheLaterBindingWinsWithinADepth) {
  build_contexts({"Workspace", "Pane", "Editor"});
  bind("ctrl-x", "A", "Editor");    // depth 3
  bind("ctrl-x", "B", "Workspace");  // depth 1
  bind("ctrl-x", "C", "Editor");    // depth 3, later
  EXPECT_EQ(fired("ctrl-x"), (std::vector<std::string>{"test::C", "test::A", "test::B"}));
  // A binding without a predicate counts as the full depth.
  bind("ctrl-y", "A", "Workspace");
  bind("ctrl-y", "B");
  bind("ctrl-z", "B");
  bind("ctrl-z", "A", "Pane > Editor");
  EXPECT_EQ(fired("ctrl-y"), (std::vector<std::string>{"test::B", "test::A"}));
  EXPECT_EQ(fired("ctrl-z"), (std::vector<std::string>{"test::A", "test::B"}));
}

TEST_F(DispatchFixture, WithoutContextsOnlyBindingsWithoutAPredicateMatch) {
  DispatchNodeId root = tree.push_node();
  path = tree.path_to_node(root);
  bind("ctrl-x", "A", "Editor");
  bind("ctrl-x", "B");
  EXPECT_EQ(fired("ctrl-x"), std::vector<std::string>{"test::B"});
}

TEST_F(DispatchFixture, NoActionRemovesWhatLiesBelowItOnly) {
  build_contexts({"Workspace", "Editor"});
  bind("ctrl-x", "A");
  bind("ctrl-x", "NoAction");
  EXPECT_TRUE(fired("ctrl-x").empty());
  bind("ctrl-x", "B");  // above the NoAction
  EXPECT_EQ(fired("ctrl-x"), std::vector<std::string>{"test::B"});
  // Lower down by depth: a deeper binding survives a shallower NoAction.
  bind("ctrl-y", "A", "Editor");
  bind("ctrl-y", "C", "Workspace");
  bind("ctrl-y", "NoAction", "Workspace");
  EXPECT_EQ(fired("ctrl-y"), std::vector<std::string>{"test::A"});
}

TEST_F(DispatchFixture, UnbindDropsLowerBindingsOfItsActionForTheSameKeystrokes) {
  build_contexts({"Workspace", "Editor"});
  bind("ctrl-x", "A", "Editor");
  bind("ctrl-y", "A");
  bind("ctrl-x", "B");
  bind("ctrl-x", "Unbind:test::A", "Workspace > Editor");
  EXPECT_EQ(fired("ctrl-x"), std::vector<std::string>{"test::B"});
  EXPECT_EQ(fired("ctrl-y"), std::vector<std::string>{"test::A"});
}

struct Resolved {
  std::vector<std::string> bindings;
  std::size_t pending = 0;
  bool pending_has_binding = false;
  std::vector<std::string> replayed;  // key names
};

TEST_F(DispatchFixture, MultiKeystrokeBindingsWaitFireAndReplay) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> keymap;  // keystrokes, action
    std::vector<const char*> typed;
    Resolved last;
  };
  const Case cases[] = {
      {"a sequence waits, then fires", {{"ctrl-k ctrl-s", "A"}}, {"ctrl-k"}, {{}, 1, false, {}}},
      {"a sequence waits, then fires", {{"ctrl-k ctrl-s", "A"}}, {"ctrl-k", "ctrl-s"}, {{"test::A"}, 0, false, {}}},
      {"an older one-key binding waits with a binding",
       {{"ctrl-k", "B"}, {"ctrl-k ctrl-s", "A"}},
       {"ctrl-k"},
       {{}, 1, true, {}}},
      {"a newer one-key binding fires at once",
       {{"ctrl-k ctrl-s", "A"}, {"ctrl-k", "B"}},
       {"ctrl-k"},
       {{"test::B"}, 0, false, {}}},
      {"a broken sequence replays its start",
       {{"ctrl-k ctrl-s", "A"}, {"ctrl-x", "C"}},
       {"ctrl-k", "ctrl-x"},
       {{"test::C"}, 0, false, {"k"}}},
      {"an unbound keystroke gives nothing", {{"ctrl-k ctrl-s", "A"}}, {"ctrl-q"}, {{}, 0, false, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shared_keymap->borrow_mut()->clear();
    for (auto [keystrokes, action] : c.keymap) bind(keystrokes, action);
    PendingInput pending;
    KeystrokeOutcome outcome;
    for (const char* typed : c.typed) {
      outcome = tree.resolve_keystroke(key(typed), std::move(pending), path);
      pending = outcome.pending_keystrokes;
    }
    Resolved got;
    for (const KeyBinding& binding : outcome.bindings) got.bindings.emplace_back(binding.action->name());
    got.pending = outcome.pending_keystrokes.size();
    got.pending_has_binding = outcome.pending_has_binding;
    for (const ReplayedKeystroke& replayed : outcome.replayed_keystrokes) got.replayed.push_back(replayed.keystroke.key);
    EXPECT_EQ(got.bindings, c.last.bindings);
    EXPECT_EQ(got.pending, c.last.pending);
    EXPECT_EQ(got.pending_has_binding, c.last.pending_has_binding);
    EXPECT_EQ(got.replayed, c.last.replayed);
  }
}

TEST_F(DispatchFixture, DrainingPendingInputReplaysTheLongestBoundPrefixes) {
  bind("ctrl-k", "B");
  bind("ctrl-k ctrl-s ctrl-t", "A");
  PendingInput input;
  input.push_back(key("ctrl-k"));
  input.push_back(key("ctrl-s"));
  input.push_back(key("ctrl-k"));
  Replayed replayed = tree.drain_pending_keystrokes(std::move(input), path);
  ASSERT_EQ(replayed.size(), 3u);
  EXPECT_EQ(replayed[0].keystroke.key, "k");
  ASSERT_EQ(replayed[0].bindings.size(), 1u);
  EXPECT_EQ(replayed[0].bindings[0].action->name(), "test::B");
  EXPECT_EQ(replayed[1].keystroke.key, "s");
  EXPECT_TRUE(replayed[1].bindings.empty());
  EXPECT_EQ(replayed[2].bindings.size(), 1u);
  EXPECT_DEATH(tree.take_longest_bound_prefix({}, path), "out of range for slice of length 0");
}

TEST_F(DispatchFixture, MatchingWhileTheKeymapIsBorrowedForWritingStops) {
  bind("ctrl-x", "A");
  auto writing = shared_keymap->borrow_mut();
  EXPECT_DEATH(fired("ctrl-x"), "already mutably borrowed");
}

TEST_F(DispatchFixture, BuildingKeepsTheStacksInStep) {
  EXPECT_EQ(tree.push_node(), 0u);
  EXPECT_EQ(tree.push_node(), 1u);
  EXPECT_EQ(tree.node(1).parent, std::optional<DispatchNodeId>(0));
  app::entity_map::EntityId view{3, 7};
  tree.set_view_id(view);
  tree.set_view_id(view);  // the same view again changes nothing
  EXPECT_EQ(tree.view_stack().size(), 1u);
  DispatchNodeId child = tree.push_node();
  tree.set_view_id(view);  // already on top of the view stack: not recorded on the child
  EXPECT_FALSE(tree.node(child).view_id.has_value());
  tree.pop_node();
  tree.pop_node();
  EXPECT_TRUE(tree.view_stack().empty());
  EXPECT_EQ(tree.node_stack(), std::vector<DispatchNodeId>{0});
  tree.pop_node();
  EXPECT_DEATH(tree.pop_node(), "on a `None` value");
  EXPECT_DEATH(tree.reenter_node(9), "index out of bounds: the len is 3 but the index is 9");
  EXPECT_DEATH(tree.truncate(4), "index out of bounds");
}

TEST_F(DispatchFixture, ReenteringANodeWhoseParentIsClosedRebuildsThePathRootFirst) {
  DispatchNodeId root = tree.push_node();
  tree.set_key_context(KeyContext{{{"Root", std::nullopt}}});
  tree.set_view_id({1, 1});
  DispatchNodeId middle = tree.push_node();
  tree.set_key_context(KeyContext{{{"Middle", std::nullopt}}});
  DispatchNodeId leaf = tree.push_node();
  tree.set_view_id({1, 2});
  tree.pop_node();
  tree.pop_node();
  tree.pop_node();
  DispatchNodeId other = tree.push_node();
  EXPECT_EQ(tree.node(other).parent, std::nullopt);

  tree.reenter_node(leaf);
  EXPECT_EQ(tree.node_stack(), (std::vector<DispatchNodeId>{root, middle, leaf}));
  ASSERT_EQ(tree.context_stack().size(), 2u);
  EXPECT_EQ(tree.context_stack()[0].entries[0].key.view(), "Root");
  EXPECT_EQ(tree.context_stack()[1].entries[0].key.view(), "Middle");
  EXPECT_EQ(tree.view_stack(), (std::vector<app::entity_map::EntityId>{{1, 1}, {1, 2}}));
  // A sibling of the current node: pops to the parent and pushes itself.
  tree.reenter_node(middle);
  EXPECT_EQ(tree.node_stack(), (std::vector<DispatchNodeId>{root, middle}));
  EXPECT_EQ(tree.context_stack().size(), 2u);
  EXPECT_EQ(tree.view_stack().size(), 1u);
}

TEST_F(DispatchFixture, CopyingNodesMovesListenersAndReportsTheFocusedNode) {
  auto table = std::make_shared<window::FocusTable>();
  auto inner = window::FocusHandle::create(table);
  auto outer = window::FocusHandle::create(table);
  DispatchTree shown(shared_keymap);
  int calls = 0;
  auto listener = std::make_shared<const std::function<void(const action::Action&, app::DispatchPhase,
                                                            window::Window&, app::App&)>>(
      [&](const action::Action&, app::DispatchPhase, window::Window&, app::App&) { ++calls; });
  shown.push_node();  // 0, outside the copied range
  shown.push_node();  // 1
  shown.set_focus_id(outer.id());
  shown.on_action(type_identity<ActionA>(), listener);
  shown.push_node();  // 2
  shown.set_focus_id(inner.id());
  shown.pop_node();
  shown.pop_node();
  shown.push_node();  // 3, a sibling of 1
  shown.set_view_id({5, 5});

  tree.push_node();
  auto copied = tree.copy_nodes_from({1, 4}, shown, inner.id());
  EXPECT_TRUE(copied.focused_found);
  EXPECT_EQ(copied.new_range, (std::pair<DispatchNodeId, DispatchNodeId>{1, 4}));
  EXPECT_EQ(tree.node(2).parent, std::optional<DispatchNodeId>(1));
  EXPECT_EQ(tree.node(3).parent, std::optional<DispatchNodeId>(0));
  EXPECT_EQ(tree.node_stack(), std::vector<DispatchNodeId>{0});
  EXPECT_EQ(tree.node(1).action_listeners.size(), 1u);
  EXPECT_TRUE(shown.node(1).action_listeners.empty());
  EXPECT_EQ(tree.focus_chain(inner.id()), (FocusChain{outer.id(), inner.id()}));
  EXPECT_TRUE(tree.focus_is_ancestor(outer.id(), inner.id()));
  EXPECT_FALSE(tree.focus_is_ancestor(inner.id(), outer.id()));
  EXPECT_TRUE(tree.has_action_listener(ActionA{}, 2));
  EXPECT_FALSE(tree.has_action_listener(ActionB{}, 2));
  EXPECT_FALSE(tree.has_action_listener(ActionA{}, 3));
  EXPECT_EQ(tree.view_node_ids().at({5, 5}), 3u);
  EXPECT_FALSE(tree.copy_nodes_from({0, 1}, shown, outer.id()).focused_found);

  // Truncating forgets the removed nodes' ids.
  tree.truncate(2);
  EXPECT_EQ(tree.len(), 2u);
  EXPECT_TRUE(tree.focus_chain(inner.id()).empty());
  EXPECT_FALSE(tree.view_node_ids().contains({5, 5}));
  EXPECT_EQ(tree.focus_chain(outer.id()), FocusChain{outer.id()});
  // An id that is nowhere in the tree is still its own ancestor.
  auto stranger = window::FocusHandle::create(table);
  EXPECT_TRUE(tree.focus_is_ancestor(stranger.id(), stranger.id()));
  EXPECT_TRUE(tree.focus_chain(stranger.id()).empty());
  EXPECT_EQ(tree.path_to_node(40), DispatchPath{40});
}

TEST_F(DispatchFixture, APanicUnwindingOutOfDrawingRestoresTheNodeStack) {
  tree.push_node();
  try {
    NodeStackGuard guard(tree);
    tree.push_node();
    tree.set_key_context(KeyContext{{{"Inner", std::nullopt}}});
    tree.push_node();
    foundation::panic("render failed");
  } catch (const foundation::PanicError&) {
  }
  EXPECT_EQ(tree.node_stack(), std::vector<DispatchNodeId>{0});
  EXPECT_TRUE(tree.context_stack().empty());
  EXPECT_EQ(tree.push_node(), 3u);
  EXPECT_EQ(tree.node(3).parent, std::optional<DispatchNodeId>(0));
}

}  // namespace
}  // namespace zeph::key_dispatch
