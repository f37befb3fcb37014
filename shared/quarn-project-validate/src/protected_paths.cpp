#include "quarn_project_validate/protected_paths.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/utf8.hpp"
#include "quarn_path_identity/node_path.hpp"

namespace quarn_project_validate::protected_paths {
namespace {

constexpr std::array<std::string_view, 11> kSystemLocations = {"/usr", "/bin",  "/sbin", "/lib", "/lib64", "/etc",
                                                               "/boot", "/dev", "/proc", "/sys",  "/run"};
constexpr std::array<std::string_view, 2> kApplicationLocations = {"/srv", "/snap"};
constexpr std::array<std::string_view, 2> kContainerFolders = {"/home", "/opt"};
constexpr std::string_view kMediaException = "/run/media";
constexpr std::size_t kMediaMinimumDepth = 2;
constexpr std::array<std::string_view, 4> kSpecialHomeFolders = {"Downloads", "Library", "Desktop", "Documents"};

std::string working_folder_text() {
  std::string buffer(PATH_MAX, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return foundation::lossy_utf8_per_byte(buffer);
}

bool is_permission_failure(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::optional<std::string> canonical_form(const std::string& first_form) {
  if (first_form.find('\0') != std::string::npos) return std::nullopt;
  char* resolved = ::realpath(first_form.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text = foundation::lossy_utf8_per_byte(resolved);
  std::free(resolved);
  if (auto plain = quarn_path_identity::strip_verbatim_prefix(text)) text = *plain;
  return normalize_path(text, "");
}

bool matches_rules(const std::vector<std::string>& candidates, const std::optional<std::string>& extra_protected,
                   RuleMode mode) {
  for (const auto& candidate : candidates) {
    if (candidate.empty()) return true;
    const auto split = split_path(candidate, "");
    if (split.prefix == "/" && split.pieces.empty()) return true;
  }
  std::vector<std::string> exact;
  for (auto entry : kContainerFolders) exact.push_back(normalize_path(entry, ""));
  exact.push_back(normalize_path(kMediaException, ""));
  if (mode == RuleMode::Standard) {
    for (auto entry : kApplicationLocations) exact.push_back(normalize_path(entry, ""));
  }
  for (const auto& candidate : candidates) {
    for (const auto& entry : exact) {
      if (candidate == entry) return true;
    }
  }
  if (extra_protected) {
    for (const auto& candidate : candidates) {
      if (path_within(candidate, *extra_protected, "").within) return true;
    }
  }
  std::vector<std::string_view> subtrees(kSystemLocations.begin(), kSystemLocations.end());
  if (mode == RuleMode::Strict) subtrees.insert(subtrees.end(), kApplicationLocations.begin(), kApplicationLocations.end());
  for (const auto& candidate : candidates) {
    const auto media = path_within(candidate, kMediaException, "");
    if (media.within && media.depth >= kMediaMinimumDepth) continue;
    for (auto entry : subtrees) {
      if (path_within(candidate, entry, "").within) return true;
    }
  }
  return false;
}

bool starts_with_pieces(const std::vector<std::string>& pieces, const std::vector<std::string>& head,
                        std::size_t count) {
  if (pieces.size() < count || head.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i] != head[i]) return false;
  }
  return true;
}

bool is_special_home_folder(std::string_view name) {
  for (auto special : kSpecialHomeFolders) {
    if (name == special) return true;
  }
  return false;
}

}  // namespace

SplitPath split_path(std::string_view path, std::string_view working_folder) {
  SplitPath out;
  std::string rest;
  if (!path.empty() && path[0] == '/') {
    out.prefix = "/";
    rest = std::string(path.substr(1));
  } else if (!working_folder.empty()) {
    return split_path(std::string(working_folder) + "/" + std::string(path), "");
  } else {
    rest = std::string(path);
  }
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!out.pieces.empty()) out.pieces.pop_back();
    } else {
      out.pieces.push_back(part);
    }
    start = end + 1;
  }
  return out;
}

std::string normalize_path(std::string_view path, std::string_view working_folder) {
  const auto split = split_path(path, working_folder);
  std::string out = split.prefix;
  for (std::size_t i = 0; i < split.pieces.size(); ++i) {
    if (i > 0) out += '/';
    out += split.pieces[i];
  }
  return out;
}

Within path_within(std::string_view path, std::string_view base, std::string_view working_folder) {
  const auto p = split_path(path, working_folder);
  const auto b = split_path(base, working_folder);
  if (p.prefix != b.prefix || !starts_with_pieces(p.pieces, b.pieces, b.pieces.size())) return {};
  return {true, p.pieces.size() - b.pieces.size()};
}

bool is_protected_path(std::string_view path, const std::optional<std::string>& extra_protected, RuleMode mode) {
  if (path.empty()) return true;
  const std::string working_folder = working_folder_text();
  std::vector<std::string> candidates{normalize_path(path, working_folder)};
  if (auto canonical = canonical_form(candidates.front()); canonical && *canonical != candidates.front()) {
    candidates.push_back(*canonical);
  }
  return matches_rules(candidates, extra_protected, mode);
}

bool is_home_location(std::string_view path) {
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr || *home_env == '\0') return false;
  const std::string working_folder = working_folder_text();
  const auto p = split_path(path, working_folder);
  const auto h = split_path(foundation::lossy_utf8_per_byte(home_env), working_folder);
  if (p.prefix != h.prefix) return false;
  const auto& P = p.pieces;
  const auto& H = h.pieces;
  if (P.size() == H.size() && starts_with_pieces(P, H, H.size())) return true;
  if (P.size() == H.size() + 1 && starts_with_pieces(P, H, H.size()) && is_special_home_folder(P.back())) return true;
  if (H.size() < 2) return false;
  if (P.size() == H.size() && starts_with_pieces(P, H, H.size() - 1)) return true;
  if (P.size() == H.size() + 1 && starts_with_pieces(P, H, H.size() - 1) && is_special_home_folder(P.back())) {
    return true;
  }
  return false;
}

FolderProbe probe_project_folder(const std::filesystem::path& path, bool version_file_required) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (is_permission_failure(errno)) return FolderProbe::NoPermission;
    if (::lstat(path.c_str(), &st) == 0) return FolderProbe::NotADirectory;  // a dangling link
    return FolderProbe::Missing;
  }
  if (!S_ISDIR(st.st_mode)) return FolderProbe::NotADirectory;

  const auto assets = path / "Assets";
  if (::stat(assets.c_str(), &st) != 0) {
    return is_permission_failure(errno) ? FolderProbe::NoPermission : FolderProbe::NoAssetsFolder;
  }
  if (!S_ISDIR(st.st_mode)) return FolderProbe::NoAssetsFolder;

  const auto settings = path / "ProjectSettings";
  const auto version_file = settings / "ProjectVersion.txt";
  if (::stat(version_file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return version_file_required ? FolderProbe::NoVersionFile : FolderProbe::LooksLikeProject;
    // A FIFO, socket or device is never opened: opening a FIFO would block.
    if (!S_ISREG(st.st_mode)) return FolderProbe::LooksLikeProject;
  }
  const int fd = ::open(version_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return FolderProbe::LooksLikeProject;
  }
  const int error = errno;
  if (error == ENOENT && !version_file_required) {
    struct stat settings_st {};
    const bool settings_is_other = ::stat(settings.c_str(), &settings_st) == 0 && !S_ISDIR(settings_st.st_mode);
    if (!settings_is_other) return FolderProbe::LooksLikeProject;
  }
  if (is_permission_failure(error)) return FolderProbe::NoPermission;
  return FolderProbe::NoVersionFile;
}

FolderProbe check_project_folder(const std::filesystem::path& path, bool relaxed,
                                 const std::optional<std::string>& extra_protected) {
  const std::string text = foundation::lossy_utf8_per_byte(path.native());
  if (is_protected_path(text, extra_protected, RuleMode::Standard)) return FolderProbe::Protected;
  const bool required = !relaxed || is_protected_path(text, extra_protected, RuleMode::Strict);
  return probe_project_folder(path, required);
}

}  // namespace quarn_project_validate::protected_paths
