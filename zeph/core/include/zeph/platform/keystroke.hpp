#pragma once

// One key press with its modifier keys. Typed keystrokes come from the
// platform with every key event; binding keystrokes are written as text
// ("ctrl-shift-k", "secondary-,", "ctrl-a->å") when the application binds
// keys. A binding written with the character a key types fires for whatever
// key combination types it on the user's layout.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zeph/platform/values.hpp"
#include "zeph_scheduler/small_vec.hpp"

namespace zeph::platform {

// The whole text that did not parse.
struct InvalidKeystrokeError {
  std::string keystroke;
  bool operator==(const InvalidKeystrokeError&) const = default;
};

struct Keystroke;
using KeystrokeSequence = SmallVec<Keystroke, 2>;

struct Keystroke {
  // The key's name; lower case when parsed, unless written before "->".
  std::string key;
  // The text the key types (written after "->").
  std::optional<std::string> typed_text;
  Modifiers modifiers;

  static std::expected<Keystroke, InvalidKeystrokeError> parse(std::string_view text);
  // Keystrokes separated by runs of white space; the first error stops.
  static std::expected<KeystrokeSequence, InvalidKeystrokeError> parse_sequence(std::string_view text);
  // Whether a typed keystroke fires a binding keystroke.
  static bool matches(const Keystroke& typed, const Keystroke& binding);

  bool operator==(const Keystroke&) const = default;
};

}  // namespace zeph::platform
