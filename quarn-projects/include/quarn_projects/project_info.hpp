#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_projects/folder_facts.hpp"

// The open-time re-read of a project's version file.
namespace quarn_projects {

struct RereadVersion {
  std::optional<std::string> version;
  std::optional<std::string> changeset;  // the revision of the version line
};

// How the worker reads the file; none reads ProjectSettings/ProjectVersion.txt.
using VersionFileReader = std::function<std::expected<EditorVersionFacts, VersionReadFailure>(std::string_view)>;

// Reads the version file on a worker thread and waits for it at most
// `limit`. Empty (with one log line giving the reason) on any failure, a
// time-out, or while a re-read of the same path is still running.
RereadVersion reread_version_on_open(std::string_view path,
                                     std::chrono::nanoseconds limit = std::chrono::seconds(5),
                                     const VersionFileReader& reader = {});

}  // namespace quarn_projects
