#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The open-time re-read of a project's version file.
namespace quarn_projects {

struct RereadVersion {
  std::optional<std::string> version;
  std::optional<std::string> changeset;
};

// Reads ProjectSettings/ProjectVersion.txt on a worker thread and waits for
// it at most `limit`; none for both when the wait timed out or a re-read of
// the same path is still running.
RereadVersion reread_version_on_open(std::string_view path,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace quarn_projects
