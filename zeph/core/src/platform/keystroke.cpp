#include "zeph/platform/keystroke.hpp"

#include <vector>

#include "foundation/ascii.hpp"
#include "foundation/unicode_space.hpp"

namespace zeph::platform {

namespace {

bool set_modifier(std::string_view component, Modifiers& modifiers) {
  std::string lower = foundation::ascii_lowercase(component);
  if (lower == "fn") {
    modifiers.function = true;
  } else if (lower == "win" || lower == "cmd" || lower == "super") {
    modifiers.platform = true;
  } else if (lower == "alt") {
    modifiers.alt = true;
  } else if (lower == "ctrl" || lower == "secondary") {
    modifiers.control = true;
  } else if (lower == "shift") {
    modifiers.shift = true;
  } else {
    return false;
  }
  return true;
}

std::vector<std::string_view> split_dashes(std::string_view text) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (true) {
    std::size_t dash = text.find('-', start);
    if (dash == std::string_view::npos) {
      components.push_back(text.substr(start));
      return components;
    }
    components.push_back(text.substr(start, dash - start));
    start = dash + 1;
  }
}

}  // namespace

std::expected<Keystroke, InvalidKeystrokeError> Keystroke::parse(std::string_view text) {
  auto invalid = [&] { return std::unexpected(InvalidKeystrokeError{std::string(text)}); };
  Keystroke keystroke;
  std::optional<std::string> key;
  std::vector<std::string_view> components = split_dashes(text);
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string_view component = components[i];
    bool last = i + 1 == components.size();
    if (set_modifier(component, keystroke.modifiers)) continue;
    if (component.empty() && last) {
      key = std::string();
      break;
    }
    if (!last) {
      std::string_view following = components[i + 1];
      if (following.size() > 1 && following.front() == '>') {
        // "key->typed": the key is kept as written.
        key = std::string(component);
        keystroke.typed_text = std::string(following.substr(1));
        ++i;
        continue;
      }
      if (following.empty() && text.ends_with('-')) {
        keystroke.key = "-";
        return keystroke;
      }
      return invalid();
    }
    if (component.size() == 1 && component.front() >= 'A' && component.front() <= 'Z') {
      key = foundation::ascii_lowercase(component);
      keystroke.modifiers.shift = true;
    } else {
      key = foundation::ascii_lowercase(component);
    }
    break;
  }
  if (key) {
    keystroke.key = std::move(*key);
    return keystroke;
  }
  // Only modifiers: the first one held names the key.
  Modifiers& held = keystroke.modifiers;
  struct Named {
    bool Modifiers::*flag;
    const char* name;
  };
  for (Named named : {Named{&Modifiers::shift, "shift"}, Named{&Modifiers::control, "control"},
                      Named{&Modifiers::alt, "alt"}, Named{&Modifiers::platform, "platform"},
                      Named{&Modifiers::function, "function"}}) {
    if (held.*named.flag) {
      held.*named.flag = false;
      keystroke.key = named.name;
      return keystroke;
    }
  }
  return invalid();
}

std::expected<KeystrokeSequence, InvalidKeystrokeError> Keystroke::parse_sequence(std::string_view text) {
  KeystrokeSequence sequence;
  for (std::string_view piece : foundation::split_unicode_space(text)) {
    auto keystroke = parse(piece);
    if (!keystroke) return std::unexpected(std::move(keystroke.error()));
    sequence.push_back(std::move(*keystroke));
  }
  return sequence;
}

bool Keystroke::matches(const Keystroke& typed, const Keystroke& binding) {
  if (typed.typed_text && *typed.typed_text != typed.key && binding.key == *typed.typed_text &&
      binding.modifiers.control == typed.modifiers.control && binding.modifiers.platform == typed.modifiers.platform &&
      !binding.modifiers.alt && !binding.modifiers.shift && !binding.modifiers.function) {
    return true;
  }
  return binding.modifiers == typed.modifiers && binding.key == typed.key;
}

}  // namespace zeph::platform
