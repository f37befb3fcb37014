#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "dir_listing.hpp"
#include "foundation/utf8.hpp"
#include "quarn_store/document_file.hpp"
#include "store_internal.hpp"

namespace quarn_store {

bool is_repair_backup_name(std::string_view file_name, std::string_view entry_name) {
  constexpr std::string_view suffix = ".repair.tmp.bak";
  if (!entry_name.starts_with(file_name) || !entry_name.ends_with(suffix)) return false;
  if (entry_name.size() < file_name.size() + suffix.size() + 1) return false;
  std::string_view middle = entry_name.substr(file_name.size(), entry_name.size() - file_name.size() - suffix.size());
  if (!middle.starts_with('.')) return false;
  middle.remove_prefix(1);
  const std::size_t hyphen = middle.find('-');
  if (hyphen == std::string_view::npos || hyphen == 0) return false;
  for (std::size_t i = 0; i < hyphen; ++i) {
    if (middle[i] < '0' || middle[i] > '9') return false;
  }
  const std::string_view rest = middle.substr(hyphen + 1);
  return !rest.empty() && rest.find('.') == std::string_view::npos;
}

RestoreOutcome restore_repair_backup(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 || errno != ENOENT) return RestoreOutcome::NothingToRestore;
  const std::string file_name = path.filename().string();
  if (!path.has_filename() || !foundation::is_valid_utf8(file_name)) return RestoreOutcome::NothingToRestore;
  const std::filesystem::path parent = path.parent_path();

  struct Candidate {
    std::filesystem::path path;
    timespec modified;
  };
  std::vector<Candidate> candidates;
  const bool listed = detail::for_each_entry(parent, [&](std::string_view name) {
    if (!is_repair_backup_name(file_name, name)) return false;
    const std::filesystem::path candidate = parent / std::string(name);
    struct stat entry_status {};
    if (::lstat(candidate.c_str(), &entry_status) == 0) candidates.push_back({candidate, entry_status.st_mtim});
    return false;
  });
  if (!listed || candidates.empty()) return RestoreOutcome::NothingToRestore;

  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
  });
  for (const Candidate& candidate : candidates) {
    if (::rename(candidate.path.c_str(), path.c_str()) == 0) return RestoreOutcome::Restored;
  }
  for (const Candidate& candidate : candidates) {
    if (::stat(candidate.path.c_str(), &status) == 0) return RestoreOutcome::NotRestored;
  }
  return RestoreOutcome::NothingToRestore;
}

}  // namespace quarn_store
