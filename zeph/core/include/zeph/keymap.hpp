#pragma once

// Key bindings and the key contexts that scope them. An element gives its
// dispatch node a key context ("TextInput", "Editor mode=full"); a binding
// may carry a context predicate ("Composing", "Workspace > Editor",
// "mode == full && !ReadOnly") and is active only where the predicate holds
// on the context stack from the root to the focused element. The keymap is
// the application's ordered list of bindings: a later binding takes
// precedence over an earlier one.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zeph/action.hpp"
#include "zeph/borrow_cell.hpp"
#include "zeph/platform/keystroke.hpp"
#include "zeph/shared_string.hpp"

namespace zeph::platform {
class PlatformKeyboardMapper;
}

namespace zeph::keymap {

// A bare identifier (no value) or a key-value pair.
struct KeyContextEntry {
  SharedString key;
  std::optional<SharedString> value;
  bool operator==(const KeyContextEntry&) const = default;
};

struct KeyContext {
  std::vector<KeyContextEntry> entries;

  // Appends the entries written in `text` ("Editor mode=full"); a key
  // already present keeps its first entry.
  static void parse(std::string_view text, KeyContext& context);
  bool contains(std::string_view key) const;
  // The first entry with this key.
  const KeyContextEntry* get(std::string_view key) const;
  bool operator==(const KeyContext&) const = default;
};

struct ContextPredicate;
using PredicatePtr = std::shared_ptr<const ContextPredicate>;

// A predicate text that did not parse, with the reason.
struct PredicateParseError {
  std::string message;
};

namespace predicate {
struct Identifier {
  SharedString name;
};
struct Equal {
  SharedString key;
  SharedString value;
};
struct NotEqual {
  SharedString key;
  SharedString value;
};
// `parent > child`: the child holds below a context where the parent holds.
struct Descendant {
  PredicatePtr parent;
  PredicatePtr child;
};
struct Not {
  PredicatePtr operand;
};
struct And {
  PredicatePtr left;
  PredicatePtr right;
};
struct Or {
  PredicatePtr left;
  PredicatePtr right;
};
}  // namespace predicate

// An immutable predicate tree, shared by the bindings that hold it.
struct ContextPredicate {
  std::variant<predicate::Identifier, predicate::Equal, predicate::NotEqual, predicate::Descendant, predicate::Not,
               predicate::And, predicate::Or>
      kind;

  static std::expected<PredicatePtr, PredicateParseError> parse(std::string_view text);
  // Parses one expression whose operators bind at least as tightly as
  // `min_precedence`; gives the predicate and the rest of the text.
  static std::expected<std::pair<PredicatePtr, std::string_view>, PredicateParseError> parse_expr(
      std::string_view text, int min_precedence);
  // Whether the predicate holds at the depth of `prefix` (the first n
  // contexts of a stack, root first); `all` is what `!` searches.
  bool eval(std::span<const KeyContext> prefix, std::span<const KeyContext> all) const;
};

// One key binding: the keystrokes in typing order, the action they fire, and
// where they apply.
struct KeyBinding {
  platform::KeystrokeSequence keystrokes;
  std::unique_ptr<action::Action> action;
  // None: the binding applies in every context.
  PredicatePtr context_predicate;
  std::shared_ptr<const std::string> action_input;
  // The rank of the keymap source the binding came from (none counts as 0).
  std::optional<std::uint32_t> meta;

  // Parses the keystroke text ("ctrl-k ctrl-s": two keystrokes, split at
  // runs of Unicode white space); the first keystroke that does not parse
  // is the error, and the action, the predicate and the input are dropped.
  // The key-equivalents flag and the keyboard mapper are the keystroke
  // parser's; the program binds with false and a stateless mapper.
  static std::expected<KeyBinding, platform::InvalidKeystrokeError> load(
      std::string_view keystrokes, std::unique_ptr<action::Action> action, PredicatePtr context_predicate = nullptr,
      bool use_key_equivalents = false, std::shared_ptr<const std::string> action_input = nullptr,
      const platform::PlatformKeyboardMapper* keyboard_mapper = nullptr);
  // A copy with a fresh copy of the action; predicate and input are shared.
  KeyBinding clone() const;
};

// The application's bindings in the order they were added; a binding's
// position is its keymap index.
class Keymap {
 public:
  void add_bindings(std::vector<KeyBinding> bindings);
  void clear() { bindings_.clear(); }
  const std::vector<KeyBinding>& bindings() const { return bindings_; }

 private:
  std::vector<KeyBinding> bindings_;
};

// Shared by the application and every frame's dispatch tree, which reads it
// under a shared borrow while it matches.
using KeymapCell = BorrowCell<Keymap>;
using SharedKeymap = std::shared_ptr<KeymapCell>;

}  // namespace zeph::keymap
