#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Small reads of a project's own files and of its per-project settings.
namespace quarn_projects {

// The project's custom editor argument line: the `cliArgs` string of its
// entry in the `projectsInfo` document, as stored; none when missing, not a
// string or empty.
std::optional<std::string> project_cli_args(std::string_view path);

// The productGUID of ProjectSettings/ProjectSettings.asset (a bounded read).
std::optional<std::string> read_product_guid(std::string_view path);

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
