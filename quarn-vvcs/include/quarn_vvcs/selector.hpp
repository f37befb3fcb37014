#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a VVCS workspace holds: the branch or bare changeset its selector
// names. The client writes the selector into the workspace's `.morvel`
// folder as the file morvel.selector.
namespace quarn_vvcs::service {

struct Selector {
  std::optional<std::string> branch;     // a branch path such as "/main"
  std::optional<std::string> changeset;  // the number of a bare changeset
  friend bool operator==(const Selector&, const Selector&) = default;
};

// The branch (a `br`, `smartbranch` or `branch` line with a quoted path) and
// the changeset (a `co "cs:N"` line) of a selector file; none when the text
// names neither.
[[nodiscard]] std::optional<Selector> parse_selector_file(std::string_view text);

}  // namespace quarn_vvcs::service
