#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarn_net {

// A URL as the redirect rules see it.
struct ParsedUrl {
  std::string text;
  std::string scheme;  // lower case
  std::string host;    // IPv6 with brackets; empty when none
  int port = -1;       // the scheme's default when the URL names none
  bool operator==(const ParsedUrl&) const = default;
};

std::optional<ParsedUrl> parse_url(const std::string& text);
// Resolves a Location value against the URL it came from.
std::optional<ParsedUrl> resolve_location(const std::string& base, const std::string& location);
bool same_origin(const ParsedUrl& a, const ParsedUrl& b);

inline constexpr const char* kOtherOriginRefusal =
    "refusing to follow a redirect to another origin for a request that carries a credential or a body";

enum class RedirectKind { None, NoDowngrade, HttpsOnly, SameOrigin, AllowedHosts };

struct RedirectPolicy {
  RedirectKind kind = RedirectKind::None;
  bool https_only = false;          // SameOrigin
  std::vector<std::string> hosts;   // AllowedHosts
  bool carries_credential = false;  // AllowedHosts
};

struct RedirectDecision {
  enum class Action { Follow, Stop, Refuse } action = Action::Stop;
  std::string text;  // the refusal
};

RedirectDecision decide_redirect(const RedirectPolicy& policy, const std::vector<ParsedUrl>& visited,
                                 const ParsedUrl& next);

}  // namespace quarn_net
