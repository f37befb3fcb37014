#include <charconv>
#include <cstdint>

#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/ui/templates.hpp"
#include "quarn_store/case.hpp"

namespace quarn_zeph::ui::templates::download {

std::string format_editor_version_short(std::string_view version) {
  const std::size_t first_dot = version.find('.');
  std::string major(version.substr(0, first_dot));
  std::string minor = "0";
  if (first_dot != std::string_view::npos) {
    const std::string_view rest = version.substr(first_dot + 1);
    minor = std::string(rest.substr(0, rest.find('.')));
  }
  std::string_view digits = major;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  const bool whole = !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  if (whole && number >= 1000 && number % 1000 == 0) major = std::to_string(number / 1000);
  return major + "." + minor;
}

}  // namespace quarn_zeph::ui::templates::download

namespace quarn_zeph::ui::templates::grid {

void filter_editor_version_options(std::vector<std::string>& versions, std::string_view query) {
  if (query.empty()) return;
  const std::string wanted = quarn_store::lowercase_full(query);
  std::erase_if(versions, [&](const std::string& version) {
    const std::string label = quarn_i18n::translate_with_args(
        "templates:EDITOR_VERSION_OPTION_LABEL",
        {{"formattedEditorVersion", download::format_editor_version_short(version)}, {"version", version}});
    return quarn_store::lowercase_full(label).find(wanted) == std::string::npos;
  });
}

}  // namespace quarn_zeph::ui::templates::grid
