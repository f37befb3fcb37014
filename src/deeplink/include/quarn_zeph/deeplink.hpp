#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Link recognition used by the command line. The full link handling (actions,
// the pending queue, scheme registration) grows here later; for now only the
// pieces that decide which arguments are links.
namespace quarn_zeph::deeplink {

struct ParsedLink {
  std::string action;                                      // host, such as "editor"
  std::string path;                                        // without the leading "/"
  std::vector<std::pair<std::string, std::string>> params;  // query pairs in order, not decoded
};

// Accepts a well-formed "vornaquarn://" link: the scheme (any letter case), a
// non-empty host of letters, digits, '-', '_' and '.', and no white space or
// control characters anywhere.
std::optional<ParsedLink> parse_link(std::string_view link);

// Turns an asset-marketplace argument ("com.vorna3d.zanth:<action>/<value>")
// into the equivalent "vornaquarn://editor/package-manager/..." link.
std::optional<std::string> classify_install_arg(std::string_view argument);

// The first link among the arguments, in argument order.
std::optional<std::string> first_link_in_args(const std::vector<std::string>& arguments);

// True when `first_link_in_args` finds a link in this one argument.
bool is_deep_link_arg(std::string_view argument);

}  // namespace quarn_zeph::deeplink
