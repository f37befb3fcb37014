#include "zeph/action.hpp"
#include "zeph/keymap.hpp"

namespace zeph::keymap {

std::expected<KeyBinding, platform::InvalidKeystrokeError> KeyBinding::load(
    std::string_view keystrokes, std::unique_ptr<action::Action> action, PredicatePtr context_predicate,
    bool /*use_key_equivalents*/, std::shared_ptr<const std::string> action_input,
    const platform::PlatformKeyboardMapper* /*keyboard_mapper*/) {
  auto parsed = platform::Keystroke::parse_sequence(keystrokes);
  // On an error the arguments go with this frame: nothing of the binding stays.
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return KeyBinding{std::move(*parsed), std::move(action), std::move(context_predicate), std::move(action_input),
                    std::nullopt};
}

KeyBinding KeyBinding::clone() const {
  return KeyBinding{keystrokes, action ? action->boxed_clone() : nullptr, context_predicate, action_input, meta};
}

void Keymap::add_bindings(std::vector<KeyBinding> bindings) {
  for (KeyBinding& binding : bindings) bindings_.push_back(std::move(binding));
}

}  // namespace zeph::keymap
