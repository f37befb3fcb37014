#include "quarn_installs/desktop_entry.hpp"

namespace quarn_installs {

void ensure_editor_desktop_entry(std::string_view, std::string_view) {}

}  // namespace quarn_installs
