#include "redirect.hpp"

#include <curl/curl.h>

#include <memory>

#include "foundation/ascii.hpp"

namespace quarn_net {
namespace {

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string copy = text;
    curl_free(text);
    return copy;
  }
};

std::optional<ParsedUrl> from_handle(const UrlHandle& url) {
  ParsedUrl parsed;
  const auto text = url.part(CURLUPART_URL);
  const auto scheme = url.part(CURLUPART_SCHEME);
  if (!text || !scheme) return std::nullopt;
  parsed.text = *text;
  parsed.scheme = foundation::ascii_lowercase(*scheme);
  parsed.host = url.part(CURLUPART_HOST).value_or("");
  if (const auto port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT)) parsed.port = std::atoi(port->c_str());
  return parsed;
}

constexpr const char* kDowngrade = "refusing to follow a redirect from https to a non-https URL";
constexpr const char* kNotHttps = "refusing to follow a redirect to a non-https URL";
constexpr const char* kOtherOrigin = kOtherOriginRefusal;
constexpr const char* kNotAllowed = "refusing to follow a redirect to a host that is not on the allowed list";
constexpr const char* kTooMany = "too many redirects";

RedirectDecision follow() { return {RedirectDecision::Action::Follow, {}}; }
RedirectDecision refuse(const char* text) { return {RedirectDecision::Action::Refuse, text}; }
RedirectDecision limit(const std::vector<ParsedUrl>& visited, std::size_t bound) {
  return visited.size() <= bound ? follow() : refuse(kTooMany);
}

}  // namespace

std::optional<ParsedUrl> parse_url(const std::string& text) {
  UrlHandle url;
  if (curl_url_set(url.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  return from_handle(url);
}

std::optional<ParsedUrl> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle url;
  if (curl_url_set(url.handle, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.handle, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK)
    return std::nullopt;
  return from_handle(url);
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  if (a.host.empty() || b.host.empty()) return false;
  return a.scheme == b.scheme && foundation::ascii_iequals(a.host, b.host) && a.port == b.port;
}

RedirectDecision decide_redirect(const RedirectPolicy& policy, const std::vector<ParsedUrl>& visited,
                                 const ParsedUrl& next) {
  switch (policy.kind) {
    case RedirectKind::None:
      return {RedirectDecision::Action::Stop, {}};
    case RedirectKind::NoDowngrade:
      for (const auto& url : visited)
        if (url.scheme == "https" && next.scheme != "https") return refuse(kDowngrade);
      return limit(visited, 10);
    case RedirectKind::HttpsOnly:
      if (next.scheme != "https") return refuse(kNotHttps);
      return limit(visited, 9);
    case RedirectKind::SameOrigin:
      if (policy.https_only && next.scheme != "https") return refuse(kNotHttps);
      if (!same_origin(visited.front(), next)) return refuse(kOtherOrigin);
      return limit(visited, 10);
    case RedirectKind::AllowedHosts: {
      if (next.scheme != "https") return refuse(kNotHttps);
      bool listed = false;
      for (const auto& host : policy.hosts) listed = listed || (!next.host.empty() && foundation::ascii_iequals(host, next.host));
      if (!listed) return refuse(kNotAllowed);
      if (policy.carries_credential && !same_origin(visited.front(), next)) return refuse(kOtherOrigin);
      return limit(visited, 9);
    }
  }
  return refuse(kTooMany);
}

}  // namespace quarn_net
