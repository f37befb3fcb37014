#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarn_zeph::state {

// The page records that their pages' work fills in; what construction sets
// of them by value is here.
struct Pages {
  bool new_project_page_open = false;
  std::optional<std::string> new_project_location;
  std::uint64_t new_project_request_generation = 0;
  bool new_project_creating = false;
  bool new_project_include_ai_assistant = false;
  bool new_project_include_vorna_cli = false;
  bool fake_plugins = false;
  // The generated project count of each projects load ("fake-projects").
  std::optional<std::uint32_t> fake_projects;
  bool templates_builtin_loaded = false;
  bool plugin_host_created = false;
};

}  // namespace quarn_zeph::state
