#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn_projects::detail {

// Unicode white space (and U+FEFF) trimmed from both ends.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);
// Cut at every "\n"; a "\r" before it is dropped when `drop_cr`.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text, bool drop_cr);

}  // namespace quarn_projects::detail
