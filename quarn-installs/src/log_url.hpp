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

// Every URL in a text in its log form. A download URL may redirect to a
// signed location the caller never saw, and the network layer names the
// URL of the hop that failed.
inline std::string scrub_urls(std::string text) {
  const auto in_scheme = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  for (auto pos = text.find("://"); pos != std::string::npos; pos = text.find("://", pos)) {
    auto start = pos;
    while (start > 0 && in_scheme(text[start - 1])) --start;
    auto end = text.find_first_of(" \t\r\n()<>\"'", pos + 3);
    if (end == std::string::npos) end = text.size();
    const std::string safe = url_for_log(std::string_view(text).substr(start, end - start));
    text.replace(start, end - start, safe);
    pos = start + safe.size();
  }
  return text;
}

// Replaces every occurrence of the full URL in a text by its log form, and
// then every other URL in it.
inline std::string scrub_url(std::string text, std::string_view url) {
  if (!url.empty()) {
    const std::string safe = url_for_log(url);
    for (auto pos = text.find(url); pos != std::string::npos; pos = text.find(url, pos + safe.size()))
      text.replace(pos, url.size(), safe);
  }
  return scrub_urls(std::move(text));
}

}  // namespace quarn_installs
