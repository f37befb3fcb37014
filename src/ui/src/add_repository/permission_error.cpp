#include <string>

#include "quarn_zeph/ui/add_repository.hpp"
#include "quarn_store/case.hpp"

namespace quarn_zeph::ui::add_repository {

bool is_permission_error(std::string_view message) {
  const std::string lowered = quarn_store::lowercase_full(message);
  for (const std::string_view marker : {"forbidden", "insufficient permissions", "permission denied", "resource not accessible",
                                        "not authorized", "access denied", "403"})
    if (lowered.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace quarn_zeph::ui::add_repository
