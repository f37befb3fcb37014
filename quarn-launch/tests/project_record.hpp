#pragma once

#include <optional>
#include <string>

#include "quarn_projects/record.hpp"

namespace quarn_launch::testing {

// A project record with the members the launch code reads.
inline quarn_projects::Project project_of(std::string path, std::optional<std::string> version = std::nullopt,
                                          std::optional<std::string> changeset = std::nullopt,
                                          std::optional<std::string> architecture = std::nullopt,
                                          std::optional<std::string> cloud_project_id = std::nullopt) {
  quarn_projects::Project project;
  project.path = std::move(path);
  project.version = std::move(version);
  project.changeset = std::move(changeset);
  project.architecture = std::move(architecture);
  project.cloudProjectId = std::move(cloud_project_id);
  return project;
}

}  // namespace quarn_launch::testing
