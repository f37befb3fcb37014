#include "quarn_projects/vcs_binding.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <sys/stat.h>

#include "conversions.hpp"
#include "quarn_path_identity/node_path.hpp"
#include "quarn_perforce/perforce/service.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_projects/helpers.hpp"
#include "quarn_projects/loading.hpp"
#include "quarn_projects/record.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/small_file.hpp"
#include "seam_slots.hpp"
#include "text.hpp"

namespace quarn_projects {

using quarn_store::Json;

namespace {

void add_if_set(std::vector<KeyEdit>& edits, const char* key, const std::optional<std::string>& value) {
  if (value && !value->empty()) edits.emplace_back(key, *value);
}

std::expected<void, ChainedError> apply_fields(std::string_view path, const std::vector<KeyEdit>& edits) {
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return set_project_fields(*connection, path, edits);
}

struct HookSlot {
  std::mutex mutex;
  DisconnectReportHook hook;
};

HookSlot& report_slot() {
  static HookSlot slot;
  return slot;
}

void report(const std::string& provider, const std::expected<void, ChainedError>& outcome) {
  DisconnectReportHook hook;
  {
    std::lock_guard lock(report_slot().mutex);
    hook = report_slot().hook;
  }
  if (!hook) return;
  if (outcome) {
    hook(provider, true, std::nullopt, std::nullopt);
  } else {
    hook(provider, false, outcome.error().text(), std::string("disconnecting_repository_error"));
  }
}

ChainedError disconnect_io(const char* what, int error, IoFailure failure) {
  return ChainedError(std::move(failure))
      .context(std::string(what) + " (" + std::string(errno_name(error)) + "). Disconnect cannot complete.");
}

std::optional<std::string> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folders whose repository a disconnect may edit: the project folder
// itself and, when the record says the project sits inside a repository,
// that repository's root. Never a repository further up (a home folder
// kept in git, say), which the project does not belong to.
std::vector<std::string> repository_roots(const std::string& project, const Json& record) {
  std::vector<std::string> roots;
  auto project_dir = canonical(project);
  if (!project_dir) return roots;
  roots.push_back(*project_dir);
  const Json* inside = quarn_store::find_member(record, "projectPathInsideRepository");
  if (inside != nullptr && inside->is_string()) {
    std::filesystem::path root = *project_dir;
    const auto relative = std::filesystem::path(inside->get<std::string>()).lexically_normal();
    bool ok = !relative.is_absolute();
    std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    for (auto part = parts.rbegin(); ok && part != parts.rend(); ++part) {
      if (part->empty() || *part == ".") continue;
      if (*part == ".." || root.filename() != *part) {
        ok = false;
        break;
      }
      root = root.parent_path();
    }
    if (ok && root != *project_dir) roots.push_back(root.string());
  }
  return roots;
}

std::optional<std::string> choose_git_config(const std::string& project, const Json& record) {
  const auto roots = repository_roots(project, record);
  std::vector<std::string> candidates;
  for (const auto& root : roots) candidates.push_back(root + "/.git/config");
  if (const Json* stored = quarn_store::find_member(record, "vcsConfigurationPath");
      stored != nullptr && stored->is_string() && is_regular(stored->get<std::string>())) {
    const auto stored_identity = quarn_path_identity::identity_key(stored->get<std::string>());
    for (const auto& candidate : candidates) {
      if (stored_identity && quarn_path_identity::identity_key(candidate) == stored_identity) return candidate;
    }
  }
  for (const auto& candidate : candidates) {
    if (is_regular(candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<void, ChainedError> clean_git_configuration(const std::string& project, const Json& record) {
  const auto file = choose_git_config(project, record);
  if (!file) return {};
  auto text = quarn_store::read_small_text_file(*file);
  if (!text) {
    const int error = text.error().kind == quarn_store::SmallFileError::Kind::Os ? text.error().os_error : 0;
    return std::unexpected(disconnect_io("Failed to read Git configuration", error, detail::io_failure_of(text.error())));
  }
  // Replaced atomically: a failed write leaves the old configuration whole.
  if (auto written = quarn_proc::write_file_atomically(*file, without_remote_sections(*text), false); !written) {
    return std::unexpected(disconnect_io("Failed to update Git configuration", written.error().code,
                                         IoFailure::from_errno(written.error().code)));
  }
  return {};
}

}  // namespace

std::vector<KeyEdit> binding_fields(const VcsCloudBinding& b) {
  std::vector<KeyEdit> edits;
  add_if_set(edits, "vcsProvider", b.vcsProvider);
  add_if_set(edits, "organizationName", b.organizationName);
  add_if_set(edits, "repositoryName", b.repositoryName);
  add_if_set(edits, "projectPathInsideRepository", b.projectPathInsideRepository);
  add_if_set(edits, "vcsConfigurationPath", b.vcsConfigurationPath);
  add_if_set(edits, "cloudProjectId", b.cloudProjectId);
  add_if_set(edits, "organizationId", b.organizationId);
  add_if_set(edits, "corvaneOrgId", b.corvaneOrgId);
  return edits;
}

std::expected<void, ChainedError> set_project_vcs_binding(std::string_view path, const std::optional<VcsBinding>& binding) {
  static const char* const kKeys[] = {"vcsProvider", "organizationName", "repositoryName",
                                      "projectPathInsideRepository", "vcsConfigurationPath"};
  if (!binding) {
    auto connection = open_project_registry();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return update_project_data(*connection, path, std::vector<std::string>(std::begin(kKeys), std::end(kKeys)));
  }
  const std::optional<std::string>* values[] = {&binding->vcsProvider, &binding->organizationName,
                                                &binding->repositoryName, &binding->projectPathInsideRepository,
                                                &binding->vcsConfigurationPath};
  std::vector<KeyEdit> edits;
  for (std::size_t i = 0; i < 5; ++i) edits.emplace_back(kKeys[i], values[i]->value_or(""));
  return apply_fields(path, edits);
}

std::expected<void, ChainedError> set_project_vcs_and_cloud_binding(std::string_view path, const VcsCloudBinding& binding) {
  const auto edits = binding_fields(binding);
  if (edits.empty()) return {};
  return apply_fields(path, edits);
}

std::expected<void, ChainedError> set_project_perforce_binding(std::string_view path,
                                                               const std::optional<std::string>& depot,
                                                               const std::optional<std::string>& stream,
                                                               const std::optional<std::string>& depot_path) {
  std::vector<KeyEdit> edits;
  add_if_set(edits, "sourceControlDepot", depot);
  add_if_set(edits, "sourceControlStream", stream);
  add_if_set(edits, "sourceControlDepotPath", depot_path);
  if (edits.empty()) return {};
  return apply_fields(path, edits);
}

std::expected<void, ChainedError> set_project_vvcs_binding(std::string_view path, std::string_view organization_name,
                                                           std::string_view repository_name,
                                                           std::string_view configuration_path) {
  return apply_fields(path, {{"vcsProvider", "vorna-version-control"},
                             {"organizationName", std::string(organization_name)},
                             {"repositoryName", std::string(repository_name)},
                             {"vcsConfigurationPath", std::string(configuration_path)}});
}

bool has_vcs_provider(const Project& project) {
  if (!project.vcsProvider) return false;
  const auto& provider = *project.vcsProvider;
  if (provider == "perforce") return true;
  if (provider == "github" || provider == "gitlab" || provider == "vorna-version-control") {
    return project.organizationName && !project.organizationName->empty() && project.repositoryName &&
           !project.repositoryName->empty();
  }
  return false;
}

bool detail::fill_disconnect_report(DisconnectReportHook hook) {
  std::lock_guard lock(report_slot().mutex);
  if (report_slot().hook) return false;
  report_slot().hook = std::move(hook);
  return true;
}

std::string without_remote_sections(std::string_view config) {
  std::string out;
  bool in_remote = false;
  bool first = true;
  for (auto line : detail::split_lines(config, false)) {
    const auto start = line.find_first_not_of(" \t");
    const auto rest = start == std::string_view::npos ? std::string_view() : line.substr(start);
    if (rest.starts_with('[')) {
      in_remote = rest.starts_with("[remote ") || rest.starts_with("[remote\t");
      if (in_remote) continue;
    } else if (in_remote) {
      continue;
    }
    if (!first) out += '\n';
    first = false;
    out += line;
  }
  return out;
}

std::expected<void, ChainedError> disconnect_source_control(std::string_view path) {
  std::string provider = "none";
  if (auto stored = read_project_value(path)) {
    if (const Json* p = quarn_store::find_member(*stored, "vcsProvider"); p != nullptr && p->is_string()) {
      provider = p->get<std::string>();
    }
  }
  auto run = [&]() -> std::expected<void, ChainedError> {
    auto record = read_project_value(path);
    const Json* stored_provider = record ? quarn_store::find_member(*record, "vcsProvider") : nullptr;
    if (stored_provider == nullptr || !stored_provider->is_string()) {
      return std::unexpected(ChainedError::message("no source-control configuration found for this project"));
    }
    const std::string kind = stored_provider->get<std::string>();
    const std::string project(path);
    if (kind == "github" || kind == "gitlab") {
      if (auto cleaned = clean_git_configuration(project, *record); !cleaned) return cleaned;
    } else if (kind == "perforce") {
      if (auto edited = quarn_perforce::perforce::service::remove_p4config_binding(project); !edited) {
        return std::unexpected(ChainedError::message(edited.error())
                                   .context("Failed to update Perforce configuration. Disconnect cannot complete."));
      }
    } else if (kind == "vorna-version-control") {
      if (auto removed = remove_morvel_configuration(project); !removed) return removed;
    } else {
      return std::unexpected(ChainedError::message("unknown source-control provider: " + kind));
    }
    std::vector<std::string> members = {"vcsProvider", "organizationName", "repositoryName",
                                        "projectPathInsideRepository", "vcsConfigurationPath"};
    if (kind == "perforce") {
      members.insert(members.end(), {"sourceControlDepot", "sourceControlStream", "sourceControlDepotPath"});
    }
    auto connection = open_project_registry();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return update_project_data(*connection, path, members);
  };
  auto outcome = run();
  report(provider, outcome);
  return outcome;
}

}  // namespace quarn_projects
