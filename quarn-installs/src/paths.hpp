#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quarn_installs {

// Two paths are the same when their bytes are equal or, failing that, their
// components are: repeated separators, "." components and a trailing
// separator do not count.
inline std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  const std::string text = path.string();
  if (!text.empty() && text.front() == '/') parts.emplace_back("/");
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    const auto end = text.find('/', start);
    const auto part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty() && (part != "." || (first && parts.empty()))) parts.push_back(part);
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native() || path_components(a) == path_components(b);
}

}  // namespace quarn_installs
