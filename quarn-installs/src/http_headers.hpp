#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ascii.hpp"
#include "quarn_net/net.hpp"

// Reading the answer headers that the download engine looks at.
namespace quarn_installs {

// The first header of that name, compared without regard to ASCII case. (The
// network component's own comparison is meant for long names only.)
inline std::optional<std::string> header(const std::vector<quarn_net::Header>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (foundation::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

// What identifies the current content: a non-empty etag, else a non-empty
// last-modified, stored exactly.
inline std::optional<std::string> validator_of(const std::vector<quarn_net::Header>& headers) {
  if (auto etag = header(headers, "etag"); etag && !etag->empty()) return etag;
  if (auto modified = header(headers, "last-modified"); modified && !modified->empty()) return modified;
  return std::nullopt;
}

}  // namespace quarn_installs
