#include "text.hpp"

#include "quarn_editor_version/project_version.hpp"

namespace quarn_projects::detail {
std::string_view trim_unicode(std::string_view text) {
  return quarn_editor_version::trim_whitespace(quarn_editor_version::WhitespaceClass::Ecmascript, text);
}

std::vector<std::string_view> split_lines(std::string_view text, bool drop_cr) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (drop_cr && end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace quarn_projects::detail
