#include "quarn_projects/refresh_text.hpp"

#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "text.hpp"

namespace quarn_projects {

std::vector<std::pair<std::string, std::string>> flow_map_pairs(std::string_view inner) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const std::size_t comma = inner.find(',');
    const std::string_view piece = inner.substr(0, comma);
    if (const std::size_t colon = piece.find(':'); colon != std::string_view::npos) {
      pairs.emplace_back(foundation::trim_unicode_space(piece.substr(0, colon)),
                         foundation::trim_unicode_space(piece.substr(colon + 1)));
    }
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return pairs;
}

std::string trim_name_text(std::string_view text) { return std::string(detail::trim_unicode(text)); }

DisplayName project_display_name(std::string_view folder_path, const std::optional<std::string>& user_name,
                                 const std::optional<std::string>& settings_name,
                                 const std::optional<std::string>& product_name) {
  if (user_name) return {*user_name, true};
  if (settings_name) return {*settings_name, false};
  if (product_name) {
    std::string trimmed = trim_name_text(*product_name);
    if (!trimmed.empty()) return {std::move(trimmed), false};
  }
  // Trailing separators and "." components name no folder of their own.
  std::string_view path = folder_path;
  while (true) {
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
    } else {
      break;
    }
  }
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!last.empty() && last != "..") return {foundation::lossy_utf8_per_byte(last), false};
  return {foundation::lossy_utf8_per_byte(folder_path), false};
}

}  // namespace quarn_projects
