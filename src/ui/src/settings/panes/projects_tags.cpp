#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/ui/settings/panes/projects.hpp"

namespace quarn_zeph::ui::settings::panes::projects {

std::string remove_tag_label(std::string_view tag) {
  return quarn_i18n::translate_with_args("preferences:PROJECTS_REMOVE_TAG", {{"tag", tag}});
}

}  // namespace quarn_zeph::ui::settings::panes::projects
