#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_install_state/connection.hpp"
#include "quarn_proc/os_error.hpp"

// This process's downloads as rows of the shared install-state.db, so that
// other instances and the command-line tool see them while they run. The
// statements are a format other programs read and write.
namespace quarn_installs::downloads_peer_state {

struct DownloadRowRequest {
  std::string version;
  std::string modules_json = "[]";  // compact JSON array of module ids
  std::optional<std::string> arch;
};

// Another live process's row of the same download.
struct LiveDuplicate {
  std::string uid;
  std::int64_t pid = 0;
  friend bool operator==(const LiveDuplicate&, const LiveDuplicate&) = default;
};

// "quarn-native-<pid>-<item id>-<attempt>-<index>".
std::string make_row_uid(std::uint64_t item_id, std::uint64_t attempt, std::uint64_t index);
// The LIKE pattern of the same artifact in other attempts; none with fewer than two hyphens.
std::optional<std::string> uid_pattern(std::string_view uid);
// The compact JSON array text of module ids.
std::string modules_json(const std::vector<std::string>& module_ids);

// The statements, on an open connection; a failure is the database's error
// (its kind, SQLite's codes and message).
[[nodiscard]] quarn_install_state::DatabaseResult<std::optional<LiveDuplicate>> sweep_stale_rows(
    const quarn_install_state::Connection& connection, std::string_view uid, const DownloadRowRequest& request,
    std::uint64_t total, std::int64_t pid, std::int64_t now_ms, const std::optional<std::string>& pattern);
[[nodiscard]] quarn_install_state::DatabaseResult<void> update_progress(const quarn_install_state::Connection& connection,
                                                                      std::string_view uid, std::int64_t pid,
                                                                      bool downloading, std::uint64_t done,
                                                                      std::uint64_t total, std::int64_t now_ms);
[[nodiscard]] quarn_install_state::DatabaseResult<void> remove_row(const quarn_install_state::Connection& connection,
                                                                 std::string_view uid, std::int64_t pid);
[[nodiscard]] quarn_install_state::DatabaseResult<void> release_rows(const quarn_install_state::Connection& connection,
                                                                   std::int64_t pid);

// The process-wide publisher: one connection, one statement per call; every
// problem ends in a log line. Nothing is published once the process released
// its rows at exit.
void publish_enqueue(std::string_view uid, const DownloadRowRequest& request, std::optional<std::uint64_t> total);
void publish_progress(std::string_view uid, bool downloading, std::uint64_t done, std::optional<std::uint64_t> total);
void publish_complete(std::string_view uid, std::uint64_t done);
void publish_fail(std::string_view uid, std::string_view failure);
void publish_remove(std::string_view uid);
void release_on_exit();
// Hands drop_process_claims to the shutdown hooks, once per process: on the
// first publish or claim.
void register_shutdown_once();

// The destinations this process claimed for each download, by the caller's
// download key. A release with a lower generation than the highest one
// registered for its key is ignored (it belongs to an earlier attempt).
void register_claimed_path(std::uint64_t key, std::uint64_t generation, const std::filesystem::path& requested,
                           const std::filesystem::path& claimed);
// The path already claimed for this request, else a newly claimed one.
std::filesystem::path claimed_path_for(std::uint64_t key, std::uint64_t generation,
                                       const std::filesystem::path& requested);
// Gives up the earlier destination of the request and claims a fresh numbered one.
std::filesystem::path reclaim_fresh_path(std::uint64_t key, std::uint64_t generation,
                                         const std::filesystem::path& requested);
// True when no other live process claims the file or its partial file; the
// file is then claimed for the download.
bool adopt_existing_file(std::uint64_t key, const std::filesystem::path& path);
// Moves a finished file to the destination, or, when something is there, to
// the first numbered name whose file and partial file are absent. Never
// replaces a file; fails once 10,000 names are taken.
std::expected<std::filesystem::path, quarn_proc::OsError> move_into_claimed_path(
    std::uint64_t key, std::uint64_t generation, const std::filesystem::path& source,
    const std::filesystem::path& destination);
void release_claimed_paths(std::uint64_t key, std::uint64_t generation);
// Forgets the entries of the current database; the claims stay (the shutdown
// deletes them all at once).
void forget_claimed_paths();

}  // namespace quarn_installs::downloads_peer_state

namespace quarn_installs {

// The download-state shutdown hook: stops running transfers (waiting at most
// half a second), releases this process's live download rows and deletes its
// file claims.
void drop_process_claims();

}  // namespace quarn_installs
