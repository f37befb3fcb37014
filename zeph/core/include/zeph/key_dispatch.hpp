#pragma once

// The key dispatch tree of one frame: a node for every element that takes
// part in keyboard handling, nested as the elements are. Nodes carry a key
// context, a focus id, the view that drew them and their key, modifier and
// action listeners. The tree answers what keyboard input, actions and focus
// ask of a frame: the path to the focused element, the contexts along it,
// the bindings typed keystrokes select (multi-keystroke bindings still being
// typed included), and whether one focus id lies inside another.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zeph/app/entity_map.hpp"
#include "zeph/keymap.hpp"
#include "zeph/platform/keystroke.hpp"
#include "zeph/window/focus.hpp"
#include "zeph_scheduler/small_vec.hpp"
#include "zeph_scheduler/type_identity.hpp"

namespace zeph::app {
class App;
enum class DispatchPhase : std::uint8_t;
}  // namespace zeph::app
namespace zeph::interactive {
struct InputPayload;
struct ModifierChangeEvent;
}  // namespace zeph::interactive
namespace zeph::window {
class Window;
}

namespace zeph::key_dispatch {

using DispatchNodeId = std::size_t;
using EntityId = app::entity_map::EntityId;

// Called with the key event's payload (a key press, a key release or a
// modifier change), the pass, the window and the application.
using KeyListener = std::shared_ptr<
    const std::function<void(interactive::InputPayload, app::DispatchPhase, window::Window&, app::App&)>>;
using ModifiersChangedListener =
    std::shared_ptr<const std::function<void(const interactive::ModifierChangeEvent&, window::Window&, app::App&)>>;
using ActionListener =
    std::shared_ptr<const std::function<void(const action::Action&, app::DispatchPhase, window::Window&, app::App&)>>;

struct DispatchActionListener {
  TypeIdentity action_type;
  ActionListener listener;
};

struct DispatchNode {
  std::optional<DispatchNodeId> parent;
  std::vector<KeyListener> key_listeners;
  std::vector<DispatchActionListener> action_listeners;
  std::vector<ModifiersChangedListener> modifiers_changed_listeners;
  std::optional<keymap::KeyContext> context;
  std::optional<window::FocusId> focus_id;
  std::optional<EntityId> view_id;
};

using DispatchPath = SmallVec<DispatchNodeId, 32>;
using FocusChain = SmallVec<window::FocusId, 8>;
using PendingInput = SmallVec<platform::Keystroke, 1>;
using Bindings = SmallVec<keymap::KeyBinding, 1>;

// A keystroke given up from pending input, with the bindings (possibly none)
// that the typed prefix ending with it matched.
struct ReplayedKeystroke {
  platform::Keystroke keystroke;
  Bindings bindings;
};
using Replayed = SmallVec<ReplayedKeystroke, 1>;

struct KeystrokeOutcome {
  std::vector<keymap::KeyContext> context_list;
  // Typed so far and still able to complete a longer binding.
  PendingInput pending_keystrokes;
  // To fire, highest precedence first.
  Bindings bindings;
  Replayed replayed_keystrokes;
  // Pending, and an exact binding for the input exists too.
  bool pending_has_binding = false;
};

struct BindingMatch {
  Bindings bindings;
  bool pending = false;
  std::vector<keymap::KeyContext> contexts;
};

struct CopiedNodes {
  std::pair<DispatchNodeId, DispatchNodeId> source_range;
  std::pair<DispatchNodeId, DispatchNodeId> new_range;
  bool focused_found = false;
};

class DispatchTree {
 public:
  explicit DispatchTree(keymap::SharedKeymap keymap);

  // ---- Building: these act on the current node (the top of the stack) ----
  DispatchNodeId push_node();
  void pop_node();
  void set_key_context(const keymap::KeyContext& context);
  void set_focus_id(window::FocusId id);
  void set_view_id(EntityId view);
  void on_key_event(KeyListener listener);
  void on_modifiers_changed(ModifiersChangedListener listener);
  void on_action(TypeIdentity action_type, ActionListener listener);
  // Makes an existing node current again, rebuilding the path to it when its
  // parent is not on the stack.
  void reenter_node(DispatchNodeId node);
  // Copies the nodes of a range of the shown frame's tree (and moves their
  // listeners) under the current node.
  CopiedNodes copy_nodes_from(std::pair<DispatchNodeId, DispatchNodeId> source_range, DispatchTree& source,
                              std::optional<window::FocusId> focused);
  // Removes every node from `length` on.
  void truncate(std::size_t length);
  // Empties the tree, keeping its storage.
  void clear();

  // ---- Queries ----
  const DispatchNode& node(DispatchNodeId id) const;
  std::size_t len() const { return nodes_.size(); }
  const std::unordered_map<window::FocusId, DispatchNodeId, window::FocusIdHash>& focusable_node_ids() const {
    return focusable_node_ids_;
  }
  const std::unordered_map<EntityId, DispatchNodeId>& view_node_ids() const {
    return view_node_ids_;
  }
  const std::vector<DispatchNodeId>& node_stack() const { return node_stack_; }
  const std::vector<keymap::KeyContext>& context_stack() const { return context_stack_; }
  const std::vector<EntityId>& view_stack() const { return view_stack_; }

  DispatchPath path_to_node(DispatchNodeId target) const;
  std::vector<keymap::KeyContext> contexts_along(const DispatchPath& path) const;
  FocusChain focus_chain(window::FocusId id) const;
  bool focus_is_ancestor(window::FocusId outer, window::FocusId inner) const;
  bool has_action_listener(const action::Action& action, DispatchNodeId target) const;

  BindingMatch match_bindings(std::span<const platform::Keystroke> input, const DispatchPath& path) const;
  KeystrokeOutcome resolve_keystroke(platform::Keystroke keystroke, PendingInput pending,
                                     const DispatchPath& path) const;
  std::pair<PendingInput, Replayed> take_longest_bound_prefix(PendingInput input, const DispatchPath& path) const;
  Replayed drain_pending_keystrokes(PendingInput input, const DispatchPath& path) const;

 private:
  DispatchNode& current_node();

  std::vector<DispatchNodeId> node_stack_;
  std::vector<keymap::KeyContext> context_stack_;
  std::vector<EntityId> view_stack_;
  std::vector<DispatchNode> nodes_;
  std::unordered_map<window::FocusId, DispatchNodeId, window::FocusIdHash> focusable_node_ids_;
  std::unordered_map<EntityId, DispatchNodeId> view_node_ids_;
  keymap::SharedKeymap keymap_;
};

// Pops the nodes pushed while it lived, so a panic that unwinds out of an
// element's drawing leaves the node stack as the guard found it.
class NodeStackGuard {
 public:
  explicit NodeStackGuard(DispatchTree& tree) : tree_(tree), depth_(tree.node_stack().size()) {}
  NodeStackGuard(const NodeStackGuard&) = delete;
  NodeStackGuard& operator=(const NodeStackGuard&) = delete;
  ~NodeStackGuard() {
    while (tree_.node_stack().size() > depth_) tree_.pop_node();
  }

 private:
  DispatchTree& tree_;
  std::size_t depth_;
};

}  // namespace zeph::key_dispatch
