#pragma once

#include <string_view>

// The open remote project dialog's reading of hosting-service failures.
namespace quarn_zeph::ui::add_repository {

// True when a hosting service's failure text reads as missing token
// permissions ("403", "forbidden", "resource not accessible", ...), in any case.
[[nodiscard]] bool is_permission_error(std::string_view message);

}  // namespace quarn_zeph::ui::add_repository
