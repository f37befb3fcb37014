#pragma once

#include <string_view>

// A session that started without its configuration directory runs degraded:
// the window's banner area says so while this flag is set.
namespace quarn_zeph::startup_incomplete {

// Set (never cleared) by the language step when the configuration directory
// cannot be resolved.
[[nodiscard]] bool is_incomplete();

// "i18next.init": chooses the text language inside a performance span, and
// raises the flag when the configuration directory cannot be resolved.
void init_language_step(std::string_view span_name, std::string_view span_operation);

}  // namespace quarn_zeph::startup_incomplete
