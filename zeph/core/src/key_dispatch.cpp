#include "zeph/key_dispatch.hpp"

#include <algorithm>
#include <string>

#include "foundation/panic.hpp"
#include "zeph/action.hpp"

namespace zeph::key_dispatch {

namespace {

[[noreturn]] void fatal_no_current_node() { foundation::fatal("called `Option::unwrap()` on a `None` value"); }

[[noreturn]] void fatal_out_of_bounds(std::size_t length, std::size_t index) {
  foundation::fatal("index out of bounds: the len is " + std::to_string(length) + " but the index is " +
                    std::to_string(index));
}

bool is_action(const keymap::KeyBinding& binding, TypeIdentity type) {
  return binding.action && binding.action->type_id() == type;
}

template <class A, class B>
bool same_sequence(const A& a, const B& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

DispatchTree::DispatchTree(keymap::SharedKeymap keymap) : keymap_(std::move(keymap)) {}

DispatchNode& DispatchTree::current_node() {
  if (node_stack_.empty()) fatal_no_current_node();
  return nodes_[node_stack_.back()];
}

DispatchNodeId DispatchTree::push_node() {
  DispatchNodeId id = nodes_.size();
  DispatchNode node;
  if (!node_stack_.empty()) node.parent = node_stack_.back();
  nodes_.push_back(std::move(node));
  node_stack_.push_back(id);
  return id;
}

void DispatchTree::pop_node() {
  const DispatchNode& node = current_node();
  if (node.context && !context_stack_.empty()) context_stack_.pop_back();
  if (node.view_id && !view_stack_.empty()) view_stack_.pop_back();
  node_stack_.pop_back();
}

void DispatchTree::set_key_context(const keymap::KeyContext& context) {
  current_node().context = context;
  context_stack_.push_back(context);
}

void DispatchTree::set_focus_id(window::FocusId id) {
  current_node().focus_id = id;
  focusable_node_ids_.insert_or_assign(id, node_stack_.back());
}

void DispatchTree::set_view_id(EntityId view) {
  if (!view_stack_.empty() && view_stack_.back() == view) return;
  current_node().view_id = view;
  view_node_ids_.insert_or_assign(view, node_stack_.back());
  view_stack_.push_back(view);
}

void DispatchTree::on_key_event(KeyListener listener) { current_node().key_listeners.push_back(std::move(listener)); }

void DispatchTree::on_modifiers_changed(ModifiersChangedListener listener) {
  current_node().modifiers_changed_listeners.push_back(std::move(listener));
}

void DispatchTree::on_action(TypeIdentity action_type, ActionListener listener) {
  current_node().action_listeners.push_back(DispatchActionListener{action_type, std::move(listener)});
}

void DispatchTree::reenter_node(DispatchNodeId target) {
  if (target >= nodes_.size()) fatal_out_of_bounds(nodes_.size(), target);
  std::optional<DispatchNodeId> parent = nodes_[target].parent;
  if (!node_stack_.empty()) {
    if (parent) {
      while (!node_stack_.empty() && node_stack_.back() != *parent) pop_node();
    } else {
      while (!node_stack_.empty()) pop_node();
    }
  }
  if (!node_stack_.empty() || !parent) {
    const DispatchNode& node = nodes_[target];
    node_stack_.push_back(target);
    if (node.view_id) view_stack_.push_back(*node.view_id);
    if (node.context) context_stack_.push_back(*node.context);
    return;
  }
  // The parent is not open: open the whole path, root first.
  std::size_t nodes_from = node_stack_.size();
  std::size_t contexts_from = context_stack_.size();
  std::size_t views_from = view_stack_.size();
  for (std::optional<DispatchNodeId> at = target; at; at = nodes_[*at].parent) {
    const DispatchNode& node = nodes_[*at];
    if (node.context) context_stack_.push_back(*node.context);
    if (node.view_id) view_stack_.push_back(*node.view_id);
    node_stack_.push_back(*at);
  }
  std::reverse(node_stack_.begin() + static_cast<std::ptrdiff_t>(nodes_from), node_stack_.end());
  std::reverse(context_stack_.begin() + static_cast<std::ptrdiff_t>(contexts_from), context_stack_.end());
  std::reverse(view_stack_.begin() + static_cast<std::ptrdiff_t>(views_from), view_stack_.end());
}

CopiedNodes DispatchTree::copy_nodes_from(std::pair<DispatchNodeId, DispatchNodeId> source_range, DispatchTree& source,
                                          std::optional<window::FocusId> focused) {
  DispatchNodeId first_new = nodes_.size();
  bool focused_found = false;
  std::vector<DispatchNodeId> open;
  for (DispatchNodeId s = source_range.first; s < source_range.second; ++s) {
    if (s >= source.nodes_.size()) fatal_out_of_bounds(source.nodes_.size(), s);
    DispatchNode& source_node = source.nodes_[s];
    while (!open.empty() && (!source_node.parent || *source_node.parent != open.back())) {
      open.pop_back();
      pop_node();
    }
    open.push_back(s);
    push_node();
    if (source_node.context) set_key_context(*source_node.context);
    if (source_node.focus_id) {
      set_focus_id(*source_node.focus_id);
      if (focused && *focused == *source_node.focus_id) focused_found = true;
    }
    if (source_node.view_id) set_view_id(*source_node.view_id);
    DispatchNode& copy = current_node();
    copy.key_listeners = std::exchange(source_node.key_listeners, {});
    copy.action_listeners = std::exchange(source_node.action_listeners, {});
    copy.modifiers_changed_listeners = std::exchange(source_node.modifiers_changed_listeners, {});
  }
  for (std::size_t i = 0; i < open.size(); ++i) pop_node();
  return CopiedNodes{source_range, {first_new, first_new + (source_range.second - source_range.first)},
                     focused_found};
}

void DispatchTree::truncate(std::size_t length) {
  if (length > nodes_.size()) fatal_out_of_bounds(nodes_.size(), length);
  for (std::size_t id = length; id < nodes_.size(); ++id) {
    if (nodes_[id].focus_id) focusable_node_ids_.erase(*nodes_[id].focus_id);
    if (nodes_[id].view_id) view_node_ids_.erase(*nodes_[id].view_id);
  }
  nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(length), nodes_.end());
}

void DispatchTree::clear() {
  node_stack_.clear();
  context_stack_.clear();
  view_stack_.clear();
  nodes_.clear();
  focusable_node_ids_.clear();
  view_node_ids_.clear();
}

const DispatchNode& DispatchTree::node(DispatchNodeId id) const {
  if (id >= nodes_.size()) fatal_out_of_bounds(nodes_.size(), id);
  return nodes_[id];
}

DispatchPath DispatchTree::path_to_node(DispatchNodeId target) const {
  DispatchPath path;
  if (target >= nodes_.size()) {
    path.push_back(target);
    return path;
  }
  for (std::optional<DispatchNodeId> at = target; at; at = nodes_[*at].parent) path.push_back(*at);
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<keymap::KeyContext> DispatchTree::contexts_along(const DispatchPath& path) const {
  std::vector<keymap::KeyContext> contexts;
  for (DispatchNodeId id : path) {
    if (id < nodes_.size() && nodes_[id].context) contexts.push_back(*nodes_[id].context);
  }
  return contexts;
}

FocusChain DispatchTree::focus_chain(window::FocusId id) const {
  FocusChain chain;
  auto found = focusable_node_ids_.find(id);
  if (found == focusable_node_ids_.end()) return chain;
  for (std::optional<DispatchNodeId> at = found->second; at; at = nodes_[*at].parent) {
    if (nodes_[*at].focus_id) chain.push_back(*nodes_[*at].focus_id);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

bool DispatchTree::focus_is_ancestor(window::FocusId outer, window::FocusId inner) const {
  if (outer == inner) return true;
  auto outer_node = focusable_node_ids_.find(outer);
  auto inner_node = focusable_node_ids_.find(inner);
  if (outer_node == focusable_node_ids_.end() || inner_node == focusable_node_ids_.end()) return false;
  for (std::optional<DispatchNodeId> at = inner_node->second; at; at = nodes_[*at].parent) {
    if (*at == outer_node->second) return true;
  }
  return false;
}

bool DispatchTree::has_action_listener(const action::Action& action, DispatchNodeId target) const {
  TypeIdentity type = action.type_id();
  for (DispatchNodeId id : path_to_node(target)) {
    if (id >= nodes_.size()) continue;
    for (const DispatchActionListener& listener : nodes_[id].action_listeners) {
      if (listener.action_type == type) return true;
    }
  }
  return false;
}

BindingMatch DispatchTree::match_bindings(std::span<const platform::Keystroke> input,
                                          const DispatchPath& path) const {
  BindingMatch result;
  result.contexts = contexts_along(path);
  const std::vector<keymap::KeyContext>& contexts = result.contexts;
  auto keymap = keymap_->borrow();
  const std::vector<keymap::KeyBinding>& bindings = keymap->bindings();

  struct Match {
    std::size_t depth;
    std::size_t index;
  };
  std::vector<Match> matches;
  std::vector<std::size_t> pending_candidates;  // keymap indices, descending
  for (std::size_t i = bindings.size(); i-- > 0;) {
    const keymap::KeyBinding& binding = bindings[i];
    std::size_t depth = contexts.size();
    if (binding.context_predicate) {
      std::size_t holds_at = 0;
      for (std::size_t n = contexts.size(); n >= 1; --n) {
        if (binding.context_predicate->eval(std::span(contexts).first(n), contexts)) {
          holds_at = n;
          break;
        }
      }
      if (holds_at == 0) continue;
      depth = holds_at;
    }
    if (binding.keystrokes.size() < input.size()) continue;
    bool typed_matches = true;
    for (std::size_t j = 0; j < input.size() && typed_matches; ++j) {
      typed_matches = platform::Keystroke::matches(input[j], binding.keystrokes[j]);
    }
    if (!typed_matches) continue;
    if (binding.keystrokes.size() > input.size()) {
      pending_candidates.push_back(i);
    } else {
      matches.push_back(Match{depth, i});
    }
  }
  // Deeper contexts first; within a depth the later binding (the walk went
  // from the last binding down, and the sort keeps that order).
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.depth > b.depth; });

  bool disabled = false;
  std::uint32_t threshold = 0;
  std::vector<const keymap::KeyBinding*> unbinds;
  std::optional<std::size_t> winner;
  const TypeIdentity no_action = type_identity<action::NoAction>();
  const TypeIdentity unbind = type_identity<action::Unbind>();
  for (const Match& match : matches) {
    const keymap::KeyBinding& binding = bindings[match.index];
    std::uint32_t rank = binding.meta.value_or(0);
    if (is_action(binding, no_action)) {
      threshold = disabled ? std::min(threshold, rank) : rank;
      disabled = true;
      continue;
    }
    if (disabled && rank >= threshold) continue;
    if (is_action(binding, unbind)) {
      unbinds.push_back(&binding);
      continue;
    }
    bool unbound = std::any_of(unbinds.begin(), unbinds.end(), [&](const keymap::KeyBinding* remover) {
      return same_sequence(remover->keystrokes, binding.keystrokes) && binding.action &&
             static_cast<const action::Unbind&>(*remover->action).target() == binding.action->name();
    });
    if (unbound) continue;
    result.bindings.push_back(binding.clone());
    if (!winner) winner = match.index;
  }

  std::vector<const platform::KeystrokeSequence*> waiting;
  for (auto index = pending_candidates.rbegin(); index != pending_candidates.rend(); ++index) {
    if (winner && *index < *winner) continue;
    const keymap::KeyBinding& candidate = bindings[*index];
    auto same = [&](const platform::KeystrokeSequence* sequence) {
      return same_sequence(*sequence, candidate.keystrokes);
    };
    if (is_action(candidate, no_action) || is_action(candidate, unbind)) {
      std::erase_if(waiting, same);
    } else if (std::none_of(waiting.begin(), waiting.end(), same)) {
      waiting.push_back(&candidate.keystrokes);
    }
  }
  result.pending = !waiting.empty();
  return result;
}

KeystrokeOutcome DispatchTree::resolve_keystroke(platform::Keystroke keystroke, PendingInput pending,
                                                 const DispatchPath& path) const {
  PendingInput input = std::move(pending);
  input.push_back(keystroke);
  BindingMatch match = match_bindings(std::span(input.begin(), input.end()), path);
  KeystrokeOutcome outcome;
  if (match.pending) {
    outcome.context_list = std::move(match.contexts);
    outcome.pending_has_binding = !match.bindings.empty();
    outcome.pending_keystrokes = std::move(input);
    return outcome;
  }
  if (!match.bindings.empty()) {
    outcome.context_list = std::move(match.contexts);
    outcome.bindings = std::move(match.bindings);
    return outcome;
  }
  if (input.size() == 1) {
    outcome.context_list = std::move(match.contexts);
    return outcome;
  }
  input.pop_back();
  auto [rest, replayed] = take_longest_bound_prefix(std::move(input), path);
  outcome = resolve_keystroke(std::move(keystroke), std::move(rest), path);
  for (ReplayedKeystroke& later : outcome.replayed_keystrokes) replayed.push_back(std::move(later));
  outcome.replayed_keystrokes = std::move(replayed);
  return outcome;
}

std::pair<PendingInput, Replayed> DispatchTree::take_longest_bound_prefix(PendingInput input,
                                                                          const DispatchPath& path) const {
  if (input.empty()) foundation::fatal("range end index 1 out of range for slice of length 0");
  Replayed replayed;
  for (std::size_t last = input.size(); last-- > 0;) {
    BindingMatch match = match_bindings(std::span(input.begin(), last + 1), path);
    if (!match.bindings.empty()) {
      replayed.push_back(ReplayedKeystroke{input[last], std::move(match.bindings)});
      input.erase(0, last + 1);
      return {std::move(input), std::move(replayed)};
    }
  }
  replayed.push_back(ReplayedKeystroke{input[0], {}});
  input.erase(0, 1);
  return {std::move(input), std::move(replayed)};
}

Replayed DispatchTree::drain_pending_keystrokes(PendingInput input, const DispatchPath& path) const {
  Replayed all;
  while (!input.empty()) {
    auto [rest, replayed] = take_longest_bound_prefix(std::move(input), path);
    for (ReplayedKeystroke& one : replayed) all.push_back(std::move(one));
    input = std::move(rest);
  }
  return all;
}

}  // namespace zeph::key_dispatch
