#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <dirent.h>
#include <sys/stat.h>

#include "foundation/utf8.hpp"
#include "quarn_projects/helpers.hpp"
#include "quarn_projects/vcs_binding.hpp"
#include "quarn_store/case.hpp"
#include "text.hpp"

namespace quarn_projects {
namespace {

constexpr const char* kNotFound = "Morvel SCM configuration not found. Disconnect cannot complete.";

ChainedError morvel_error(const char* what, int error) {
  return ChainedError(IoFailure::from_errno(error))
      .context(std::string(what) + " (" + std::string(errno_name(error)) + "). Disconnect cannot complete.");
}

bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

std::expected<std::string, int> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The path rebuilt one component at a time, a missing component matched in
// its folder ignoring letter case (exactly one match only).
std::optional<std::string> resolve_ignoring_case(std::string_view path) {
  std::string built = path.starts_with('/') ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string component(path.substr(start, end - start));
    start = end + 1;
    if (component.empty()) continue;
    const std::string joined = built.empty() ? component : (built.back() == '/' ? built : built + "/") + component;
    struct stat st {};
    if (component == "." || component == ".." || ::lstat(joined.c_str(), &st) == 0) {
      built = joined;
      continue;
    }
    if (!foundation::is_valid_utf8(component)) return std::nullopt;
    DIR* dir = ::opendir(built.empty() ? "." : built.c_str());
    if (dir == nullptr) return std::nullopt;
    const std::string wanted = quarn_store::lowercase_full(component);
    auto match = find_entry_ignoring_case(dir, wanted);
    const bool second = match && find_entry_ignoring_case(dir, wanted).has_value();
    ::closedir(dir);
    if (!match || second) return std::nullopt;
    built = (built.empty() ? std::string() : (built.back() == '/' ? built : built + "/")) + *match;
  }
  return built;
}

}  // namespace

std::optional<std::string> find_entry_ignoring_case(DIR* dir, std::string_view lowered_name) {
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !foundation::is_valid_utf8(name)) continue;
    if (quarn_store::lowercase_full(name) == lowered_name) return std::string(name);
  }
  return std::nullopt;
}

std::expected<void, ChainedError> remove_morvel_configuration(std::string_view project_path) {
  auto resolved = canonical(std::string(project_path));
  if (!resolved) {
    const int first_error = resolved.error();
    if (!is_missing(first_error)) return std::unexpected(morvel_error("Cannot access Morvel SCM configuration", first_error));
    auto lenient = resolve_ignoring_case(project_path);
    if (!lenient) return std::unexpected(ChainedError(IoFailure::from_errno(first_error)).context(kNotFound));
    resolved = canonical(*lenient);
    if (!resolved) {
      if (is_missing(resolved.error())) {
        return std::unexpected(ChainedError(IoFailure::from_errno(resolved.error())).context(kNotFound));
      }
      return std::unexpected(morvel_error("Cannot access Morvel SCM configuration", resolved.error()));
    }
  }
  std::filesystem::path folder = *resolved;
  while (true) {
    const auto candidate = folder / ".morvel";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) {
      if (!is_missing(errno)) return std::unexpected(morvel_error("Cannot access Morvel SCM configuration", errno));
    } else if (S_ISDIR(st.st_mode)) {
      std::error_code ec;
      std::filesystem::remove_all(candidate, ec);  // a link named .morvel goes itself, not its target
      if (!ec) return {};
      if (ec.value() != ENOENT) {
        return std::unexpected(morvel_error("Failed to remove Morvel SCM configuration", ec.value()));
      }
      if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return {};
      return std::unexpected(morvel_error("Failed to remove Morvel SCM configuration", ENOENT));
    }
    if (!folder.has_parent_path() || folder.parent_path() == folder) return {};
    folder = folder.parent_path();
  }
}

}  // namespace quarn_projects
