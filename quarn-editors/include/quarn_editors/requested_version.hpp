#pragma once

// Which installed editor a short or partial version means ("6", "6.1",
// "2022.3"): the newest matching installed build, x86_64 and final releases
// preferred.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_editors/editor_list.hpp"

namespace quarn_editors {

// The full version the request stands for, else the normalised request.
std::string resolve_requested_version(std::string_view requested, const std::vector<InstalledEditor>& installed);

// The newest of the list (the earlier of equal ones); with `final_only`,
// versions whose release letter is not "f" are passed over.
std::optional<std::string> newest_version(const std::vector<std::string>& versions, bool final_only);

}  // namespace quarn_editors
