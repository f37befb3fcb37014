#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarn_projects/record.hpp"
#include "quarn_zeph/state/enums.hpp"

namespace quarn_zeph::state {

struct ProjectRow {
  quarn_projects::Project project;
  std::string path;
  bool is_favorite = false;
  bool is_opening = false;
};

// favorite, version control, cloud services, last modified, version, tags,
// build target, current branch, hide missing projects.
using ProjectsColumns = std::array<bool, 9>;
inline constexpr ProjectsColumns kDefaultProjectsColumns = {true, true, true, true, true, false, true, false, false};

struct ProjectsRefreshState {
  std::uint32_t state = 0;  // 0 idle, 1 pending
  std::uint64_t request_id = 0;
};

enum class CloudAvailability : std::uint8_t { Available, NotAvailable, Undetermined };

struct ProjectCloudAvailability {
  std::string organization_key;
  std::string cloud_project_id;
  CloudAvailability availability = CloudAvailability::Undetermined;
};

struct OrgCloudProjects {
  std::vector<std::string> cloud_project_ids;
  std::optional<std::chrono::system_clock::time_point> fetched_at;
  bool loading = false;
  bool refetch_requested = false;
  bool stale = false;
};

// Absent, loading, or loaded.
struct CloudProjects {
  bool loading = false;
  std::optional<std::vector<std::string>> loaded;
};

using IgnoreFileCheck = std::optional<bool>;  // none while it runs

// The projects page's list and the bookkeeping of its loads.
struct Projects {
  std::optional<std::vector<ProjectRow>> projects;
  bool projects_loading = false;
  std::uint64_t projects_generation = 0;
  std::uint64_t favorites_revision = 0;
  ProjectsColumn projects_sort_column = ProjectsColumn::LastModified;
  bool projects_sort_flag = false;
  ProjectsColumns projects_columns = kDefaultProjectsColumns;
  ProjectsRefreshState projects_refresh_state;
  bool columns_menu_open = false;
  bool add_menu_open = false;
  std::optional<std::size_t> projects_row_menu;
  std::optional<std::size_t> version_menu;

  std::set<std::string> opening_paths;
  std::map<std::string, std::uint64_t> open_generations;
  std::uint64_t open_generation_counter = 0;
  std::map<std::string, std::chrono::steady_clock::time_point> last_open_clicks;

  std::set<std::string> open_in_editor_paths;
  std::map<std::string, std::uint64_t> open_in_editor_generations;
  std::uint64_t open_in_editor_counter = 0;
  std::uint64_t open_in_editor_revision = 0;
  std::function<bool(const std::string&)> lock_test;
  bool lock_watch_running = false;
  bool open_scan_running = false;
  bool open_scan_requested = false;

  std::map<std::string, IgnoreFileCheck> ignore_file_checks;
  bool vcs_reconcile_running = false;
  std::deque<std::string> project_check_queue;
  bool project_check_running = false;
  CloudProjects cloud_projects;
  std::uint64_t cloud_projects_generation = 0;
  std::set<std::string> expanded_projects;
  std::map<std::string, std::uint64_t> expand_transitions;
  std::map<std::string, std::string> project_branches;
  std::set<std::string> branch_lookups_in_flight;
  std::map<std::string, std::pair<std::string, std::uint64_t>> project_org_ids;
  std::map<std::string, ProjectCloudAvailability> project_cloud_availability;
  std::map<std::string, OrgCloudProjects> org_cloud_projects;
  std::map<std::pair<std::string, std::string>, std::string> vvcs_repository_details;
  std::uint64_t service_cache_generation = 0;
};

}  // namespace quarn_zeph::state
