#pragma once

#include <optional>
#include <string_view>

namespace quarn_proxy_resolve {

// Whether one no-proxy entry excludes `host` (no trailing dots, ASCII lower
// case), on `port` when the URL's port is known.
[[nodiscard]] bool no_proxy_entry_matches(std::string_view entry, std::string_view host,
                                          std::optional<std::string_view> port);

}  // namespace quarn_proxy_resolve
