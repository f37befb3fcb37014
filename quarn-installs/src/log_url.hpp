#pragma once

#include <string>
#include <string_view>

namespace quarn_installs {

// A URL as it may appear in logs and error texts: without its query (signed
// download URLs carry their signature there), fragment and user information.
inline std::string url_for_log(std::string_view url) {
  std::string_view cut = url.substr(0, url.find_first_of("?#"));
  std::string out(cut);
  if (const auto scheme = out.find("://"); scheme != std::string::npos) {
    const auto authority_end = out.find('/', scheme + 3);
    const auto at = out.rfind('@', authority_end == std::string::npos ? out.size() : authority_end);
    if (at != std::string::npos && at > scheme) out.erase(scheme + 3, at - scheme - 2);
  }
  return out;
}

// Replaces every occurrence of the full URL in a text by its log form.
inline std::string scrub_url(std::string text, std::string_view url) {
  if (url.empty()) return text;
  const std::string safe = url_for_log(url);
  for (auto pos = text.find(url); pos != std::string::npos; pos = text.find(url, pos + safe.size()))
    text.replace(pos, url.size(), safe);
  return text;
}

}  // namespace quarn_installs
