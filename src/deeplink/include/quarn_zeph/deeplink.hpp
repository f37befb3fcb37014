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

// Query parts in log lines. A part is judged together with the texts it
// decodes to (form decoding, up to five passes), so that an encoded secret
// is found as well as a plain one.

// '+' as a space, then percent-escapes; invalid UTF-8 replaced.
std::string form_decode(std::string_view text);
// Holds "name:secret@something" (no '/' before the at sign).
bool looks_sensitive(std::string_view text);
// A pair name that would carry such credentials.
bool is_sensitive_key(std::string_view name);
// A pair with URL user information in it.
bool is_sensitive_pair(std::string_view pair);
// What a link's log line shows for one "name=value" pair of its query.
std::string redact_query_pair(std::string_view pair);

}  // namespace quarn_zeph::deeplink

namespace quarn_zeph::deeplink::registration {

// Registers the program as the desktop's handler of its URL scheme; a
// failure is logged here, not returned. Not built yet: logs that the
// registration is not available.
void register_scheme_handler();

}  // namespace quarn_zeph::deeplink::registration
