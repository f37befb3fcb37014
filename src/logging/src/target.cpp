#include <algorithm>
#include <array>

#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::logging {

std::string_view source_root_relative(std::string_view file_name) {
  for (;;) {
    if (file_name.starts_with("./")) file_name.remove_prefix(2);
    else if (file_name.starts_with("../")) file_name.remove_prefix(3);
    else return file_name;
  }
}

std::string log_target_from_source_path(std::string_view source_path) {
  std::string path(source_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string rest;
  std::string folder;
  if (const std::size_t at = path.rfind("/src/"); at != std::string::npos) {
    rest = path.substr(at + 5);
    const std::string before = path.substr(0, at);
    folder = before.substr(before.rfind('/') == std::string::npos ? 0 : before.rfind('/') + 1);
    if (folder == "." || folder == "..") folder.clear();
  } else {
    rest = path.starts_with("src/") ? path.substr(4) : path;
  }
  // The source extension goes, whichever language the file is in.
  static constexpr std::array<std::string_view, 6> kExtensions = {".rs", ".cpp", ".cc", ".cxx", ".hpp", ".h"};
  for (std::string_view extension : kExtensions) {
    if (rest.ends_with(extension)) {
      rest.resize(rest.size() - extension.size());
      break;
    }
  }
  if (rest.ends_with("/mod")) rest.resize(rest.size() - 4);
  if ((rest == "lib" || rest == "main") && !folder.empty()) return folder;
  std::string target;
  for (char c : rest) {
    if (c == '/') target += "::";
    else target += c;
  }
  return target;
}

}  // namespace quarn_zeph::logging
