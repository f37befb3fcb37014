#include "quarn_vvcs/selector.hpp"

#include <regex>

#include "foundation/unicode_space.hpp"

namespace quarn_vvcs::service {
namespace {

// Compiled once, shared read-only by every thread.
const std::regex& selector_file_branch() {
  static const std::regex pattern(R"re((?:br|smartbranch|branch)\s+"(/[^"]+)")re");
  return pattern;
}
const std::regex& selector_file_changeset() {
  static const std::regex pattern(R"re(co\s+"cs:(\d+)")re");
  return pattern;
}

std::optional<std::string> first_value(std::string_view text, const std::regex& pattern) {
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, pattern)) return std::nullopt;
  return std::string(foundation::trim_unicode_space(std::string_view(match[1].first, match[1].second)));
}

}  // namespace

std::optional<Selector> parse_selector_file(std::string_view text) {
  Selector selector{first_value(text, selector_file_branch()), first_value(text, selector_file_changeset())};
  if (!selector.branch && !selector.changeset) return std::nullopt;
  return selector;
}

}  // namespace quarn_vvcs::service
