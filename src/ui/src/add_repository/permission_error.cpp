#include <string>

#include "quarn_zeph/ui/add_repository.hpp"
#include "unicode_lower.hpp"

namespace quarn_zeph::ui::add_repository {

bool is_permission_error(std::string_view message) {
  const std::string lowered = unicode_lower(message);
  for (const std::string_view marker : {"forbidden", "insufficient permissions", "permission denied", "resource not accessible",
                                        "not authorized", "access denied", "403"})
    if (lowered.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace quarn_zeph::ui::add_repository
