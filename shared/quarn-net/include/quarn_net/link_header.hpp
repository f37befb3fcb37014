#pragma once

#include <optional>
#include <string>
#include <string_view>

// Paged listings of web APIs: the next page named by a `Link` response
// header, and the origin a listing started on, so that paging never follows a
// link onto another service. Pure text operations.
namespace quarn_net::link_header {

// The URL of the first entry whose first parameter is exactly rel="next"
// (written right after ";" and optional white space), or none. The value is
// split at every ",", so a URL containing one is never found.
std::optional<std::string> next_link(std::string_view value);

// Scheme, "://" and authority of an absolute URL, unchanged (a slice of the
// input), or none when the URL has no valid scheme or an empty authority.
std::optional<std::string_view> url_origin(std::string_view url);

}  // namespace quarn_net::link_header
