#include <algorithm>
#include <fcntl.h>

#include "paths.hpp"
#include "quarn_installs/claims.hpp"
#include "quarn_installs/partials.hpp"

namespace quarn_installs {

bool path_listed_twice(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
  const auto count = std::count_if(list.begin(), list.end(), [&](const auto& entry) { return same_path(entry, path); });
  return count > 1;
}

bool file_name_claimed(const std::set<std::string>& claimed, const std::set<std::string>& fragments,
                       const std::filesystem::path& file) {
  // A partial file is its download's path with one more extension.
  if (claimed.contains(claim_text(std::filesystem::path(file).replace_extension()))) return true;
  if (claimed.contains(claim_text(file))) return true;
  const auto last = file.filename();
  const std::string name = last == "." || last == ".." ? std::string() : claim_text(last);
  return std::any_of(fragments.begin(), fragments.end(), [&](const std::string& fragment) {
    return !fragment.empty() && name.find(fragment) != std::string::npos;
  });
}

int open_file_at(int folder, const std::filesystem::path& name) {
  const std::string& text = name.native();
  if (text.find('\0') != std::string::npos) return -1;
  return ::openat(folder, text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace quarn_installs
