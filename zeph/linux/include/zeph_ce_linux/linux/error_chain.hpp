#pragma once

// An error and the errors that caused it, outermost first. The Linux
// clients report failures of the display server this way: a fixed text
// naming what failed, over the server's or the system's own words.

#include <string>
#include <utility>
#include <vector>

namespace zeph_ce_linux::linux {

struct ErrorChain {
  std::vector<std::string> messages;  // outermost first

  ErrorChain() = default;
  explicit ErrorChain(std::string message) { messages.push_back(std::move(message)); }

  // The same chain under a new outer context.
  [[nodiscard]] ErrorChain context(std::string outer) const& {
    ErrorChain wrapped;
    wrapped.messages.reserve(messages.size() + 1);
    wrapped.messages.push_back(std::move(outer));
    wrapped.messages.insert(wrapped.messages.end(), messages.begin(), messages.end());
    return wrapped;
  }
  [[nodiscard]] const std::string& outer() const { return messages.front(); }

  // "outer", then "\n\nCaused by:\n" and the causes indented by four
  // spaces, numbered when there are several.
  [[nodiscard]] std::string text() const;
};

}  // namespace zeph_ce_linux::linux
