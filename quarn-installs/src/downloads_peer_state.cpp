#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include "clock.hpp"
#include "paths.hpp"
#include "quarn_install_state/database.hpp"
#include "quarn_install_state/downloads.hpp"
#include "quarn_installs/peer_state.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_installs/transfer.hpp"
#include "quarn_proc/liveness.hpp"
#include "quarn_base/log.hpp"
#include "quarn_store/json.hpp"
#include "sqlite_statement.hpp"

namespace quarn_installs::downloads_peer_state {
namespace {

constexpr std::string_view kLogTarget = "quarn-installs/downloads_peer_state";
constexpr std::string_view kWriterKind = "quarn-native";
constexpr std::int64_t kStaleMs = 600000;

std::int64_t clamp(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

std::int64_t now() { return clamp(now_ms()); }

struct Publisher {
  std::mutex mutex;
  std::vector<std::filesystem::path> released_paths;
  std::optional<std::pair<std::filesystem::path, quarn_install_state::Connection>> connection;

  bool released(const std::filesystem::path& path) const {
    return std::any_of(released_paths.begin(), released_paths.end(), [&](const auto& p) { return same_path(p, path); });
  }

  // The kept connection for `path`, opened when needed; nullptr when the
  // database cannot be opened (the opener logs its own problems).
  const quarn_install_state::Connection* connect(const std::filesystem::path& path) {
    if (connection && same_path(connection->first, path)) return &connection->second;
    connection.reset();
    auto opened = quarn_install_state::open_install_state_at(path);
    if (!opened) return nullptr;
    connection.emplace(path, std::move(*opened));
    return &connection->second;
  }
};

Publisher& publisher() {
  static Publisher instance;
  return instance;
}

void register_shutdown_once() {
  static std::once_flag once;
  std::call_once(once, [] { install_seam::on_shutdown(&quarn_installs::drop_process_claims); });
}

template <class Operation>
void publish(std::string_view name, Operation&& operation) {
  const auto path = install_state::install_state_path();
  if (!path) return;
  register_shutdown_once();
  auto& p = publisher();
  std::lock_guard lock(p.mutex);
  if (p.released(*path)) return;
  const auto* connection = p.connect(*path);
  if (connection == nullptr) return;
  if (auto done = operation(*connection, static_cast<std::int64_t>(::getpid()), now()); !done) {
    quarn_base::log::info(kLogTarget, "install state: " + std::string(name) + " failed: " + done.error());
    p.connection.reset();
  }
}

std::expected<void, std::string> transaction_body(const quarn_install_state::Connection& connection, std::string_view uid,
                                                  const DownloadRowRequest& request, std::uint64_t total, std::int64_t pid,
                                                  std::int64_t now_ms, const std::optional<std::string>& pattern,
                                                  std::optional<LiveDuplicate>& duplicate) {
  sqlite3* db = connection.get();
  const std::int64_t cutoff = now_ms - kStaleMs;
  struct Row {
    std::string uid;
    std::optional<std::int64_t> pid;
    std::int64_t updated_at;
  };
  const auto read_rows = [&](Statement& statement) -> std::expected<std::vector<Row>, std::string> {
    std::vector<Row> rows;
    for (;;) {
      auto row = statement.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return rows;
      rows.push_back({statement.column_text(0), statement.column_optional_integer(1), statement.column_integer(2)});
    }
  };

  Statement downloading(db, "SELECT uid, pid, updated_at FROM downloads WHERE state = 'downloading' AND pid IS NOT NULL");
  auto live = read_rows(downloading);
  if (!live) return std::unexpected(live.error());
  for (const auto& row : *live) {
    if (row.updated_at >= cutoff || quarn_proc::pid_alive(*row.pid)) continue;
    Statement stale(db, "UPDATE downloads SET state = 'failed', pid = NULL, updated_at = ?, error_code = ?, "
                        "error_msg = 'Owning process exited or stalled' WHERE uid = ? AND pid = ?");
    if (auto r = stale.integer(1, now_ms).text(2, "STALE_OWNER").text(3, row.uid).integer(4, *row.pid).run(); !r) return r;
  }

  Statement prune(db, "DELETE FROM downloads WHERE state IN ('complete', 'failed', 'cancelled') AND updated_at < ?");
  if (auto r = prune.integer(1, cutoff).run(); !r) return r;

  Statement claim_pids(db, "SELECT DISTINCT pid FROM file_claims WHERE pid != ?");
  claim_pids.integer(1, pid);
  std::vector<std::int64_t> pids;
  for (;;) {
    auto row = claim_pids.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    pids.push_back(claim_pids.column_integer(0));
  }
  for (const auto other : pids) {
    if (quarn_proc::pid_alive(other)) continue;
    Statement drop(db, "DELETE FROM file_claims WHERE pid = ?");
    if (auto r = drop.integer(1, other).run(); !r) return r;
  }

  if (pattern) {
    Statement earlier(db, "DELETE FROM downloads WHERE uid LIKE ? AND uid != ? AND writer_kind = ? AND state IN "
                          "('complete', 'failed', 'cancelled')");
    if (auto r = earlier.text(1, *pattern).text(2, uid).text(3, kWriterKind).run(); !r) return r;
  }

  Statement same(db, "SELECT uid, pid, updated_at FROM downloads WHERE version = ? AND COALESCE(arch, '') = "
                     "COALESCE(?, '') AND modules_json = ? AND state IN ('queued', 'downloading') AND uid != ? "
                     "ORDER BY started_at");
  same.text(1, request.version).optional_text(2, request.arch).text(3, request.modules_json).text(4, uid);
  auto rows = read_rows(same);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& row : *rows) {
    if (row.pid && *row.pid != pid && quarn_proc::pid_alive(*row.pid)) {
      if (!duplicate) duplicate = LiveDuplicate{row.uid, *row.pid};
      continue;
    }
    if (row.updated_at < cutoff) {
      Statement drop(db, "DELETE FROM downloads WHERE uid = ?");
      if (auto r = drop.text(1, row.uid).run(); !r) return r;
    }
  }

  Statement insert(db,
                   "INSERT INTO downloads(uid, version, arch, modules_json, state, bytes_total, bytes_done, pid, "
                   "started_at, updated_at, error_code, error_msg, writer_kind) VALUES (?1, ?2, ?3, ?4, 'queued', ?5, 0, "
                   "?6, ?7, ?7, NULL, NULL, ?8) ON CONFLICT(uid) DO UPDATE SET version = excluded.version, arch = "
                   "excluded.arch, modules_json = excluded.modules_json, state = 'queued', bytes_total = "
                   "excluded.bytes_total, bytes_done = 0, pid = excluded.pid, started_at = excluded.started_at, "
                   "updated_at = excluded.updated_at, error_code = NULL, error_msg = NULL, writer_kind = "
                   "excluded.writer_kind WHERE downloads.pid IS NULL OR downloads.pid = excluded.pid");
  return insert.text(1, uid)
      .text(2, request.version)
      .optional_text(3, request.arch)
      .text(4, request.modules_json)
      .integer(5, clamp(total))
      .integer(6, pid)
      .integer(7, now_ms)
      .text(8, kWriterKind)
      .run();
}

}  // namespace

std::string make_row_uid(std::uint64_t item_id, std::uint64_t attempt, std::uint64_t index) {
  return "quarn-native-" + std::to_string(::getpid()) + "-" + std::to_string(item_id) + "-" + std::to_string(attempt) +
         "-" + std::to_string(index);
}

std::optional<std::string> uid_pattern(std::string_view uid) {
  const auto last = uid.rfind('-');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto second = uid.rfind('-', last - 1);
  if (second == std::string_view::npos) return std::nullopt;
  return std::string(uid.substr(0, second)) + "-%-" + std::string(uid.substr(last + 1));
}

std::string modules_json(const std::vector<std::string>& module_ids) {
  quarn_store::Json array = quarn_store::Json::array();
  for (const auto& id : module_ids) array.push_back(id);
  return quarn_store::to_json_text(array);
}

std::expected<std::optional<LiveDuplicate>, std::string> sweep_stale_rows(
    const quarn_install_state::Connection& connection, std::string_view uid, const DownloadRowRequest& request,
    std::uint64_t total, std::int64_t pid, std::int64_t now_ms, const std::optional<std::string>& pattern) {
  if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  std::optional<LiveDuplicate> duplicate;
  auto body = transaction_body(connection, uid, request, total, pid, now_ms, pattern, duplicate);
  if (body) body = connection.exec("COMMIT");
  if (!body) {
    (void)connection.exec("ROLLBACK");
    return std::unexpected(body.error());
  }
  return duplicate;
}

std::expected<void, std::string> update_progress(const quarn_install_state::Connection& connection, std::string_view uid,
                                                 std::int64_t pid, bool downloading, std::uint64_t done,
                                                 std::uint64_t total, std::int64_t now_ms) {
  Statement update(connection.get(), "UPDATE downloads SET state = ?, bytes_done = ?, bytes_total = ?, updated_at = ? "
                                     "WHERE uid = ? AND pid = ? AND state IN ('queued', 'downloading')");
  return update.text(1, downloading ? "downloading" : "queued")
      .integer(2, clamp(done))
      .integer(3, clamp(total))
      .integer(4, now_ms)
      .text(5, uid)
      .integer(6, pid)
      .run();
}

std::expected<void, std::string> remove_row(const quarn_install_state::Connection& connection, std::string_view uid,
                                            std::int64_t pid) {
  Statement remove(connection.get(), "DELETE FROM downloads WHERE uid = ? AND pid = ?");
  return remove.text(1, uid).integer(2, pid).run();
}

std::expected<void, std::string> release_rows(const quarn_install_state::Connection& connection, std::int64_t pid) {
  Statement release(connection.get(), "DELETE FROM downloads WHERE pid = ? AND state IN ('queued', 'downloading')");
  return release.integer(1, pid).run();
}

void publish_enqueue(std::string_view uid, const DownloadRowRequest& request, std::optional<std::uint64_t> total) {
  const auto pattern = uid_pattern(uid);
  publish("enqueue", [&](const quarn_install_state::Connection& connection, std::int64_t pid,
                         std::int64_t now_ms) -> std::expected<void, std::string> {
    auto duplicate = sweep_stale_rows(connection, uid, request, total.value_or(0), pid, now_ms, pattern);
    if (!duplicate) return std::unexpected(duplicate.error());
    if (*duplicate)
      quarn_base::log::info(kLogTarget, "install state: " + request.version + " is also being downloaded by pid " +
                                            std::to_string((*duplicate)->pid) + " (row " + (*duplicate)->uid + ")");
    return {};
  });
}

void publish_progress(std::string_view uid, bool downloading, std::uint64_t done, std::optional<std::uint64_t> total) {
  publish("progress", [&](const quarn_install_state::Connection& connection, std::int64_t pid, std::int64_t now_ms) {
    return update_progress(connection, uid, pid, downloading, done, total.value_or(0), now_ms);
  });
}

void publish_complete(std::string_view uid, std::uint64_t done) {
  publish("complete", [&](const quarn_install_state::Connection& connection, std::int64_t pid,
                          std::int64_t now_ms) -> std::expected<void, std::string> {
    auto finished = quarn_install_state::downloads::finish_row(
        connection, uid, pid, quarn_install_state::downloads::Complete{clamp(done)}, now_ms);
    if (!finished) return std::unexpected(finished.error());
    return {};
  });
}

void publish_fail(std::string_view uid, std::string_view failure) {
  publish("fail", [&](const quarn_install_state::Connection& connection, std::int64_t pid,
                      std::int64_t now_ms) -> std::expected<void, std::string> {
    auto finished = quarn_install_state::downloads::finish_row(
        connection, uid, pid, quarn_install_state::downloads::Failed{"DOWNLOAD_FAILED", std::string(failure)}, now_ms);
    if (!finished) return std::unexpected(finished.error());
    return {};
  });
}

void publish_remove(std::string_view uid) {
  publish("remove", [&](const quarn_install_state::Connection& connection, std::int64_t pid, std::int64_t) {
    return remove_row(connection, uid, pid);
  });
}

void release_on_exit() {
  const auto path = install_state::install_state_path();
  if (!path) return;
  auto& p = publisher();
  std::lock_guard lock(p.mutex);
  if (p.released(*path)) return;
  if (const auto* connection = p.connect(*path)) {
    if (auto released = release_rows(*connection, static_cast<std::int64_t>(::getpid())); !released)
      quarn_base::log::info(kLogTarget, "install state: exit release failed: " + released.error());
  }
  p.released_paths.push_back(*path);
  p.connection.reset();
}

}  // namespace quarn_installs::downloads_peer_state

namespace quarn_installs {

void drop_process_claims() {
  drain_active_transfers(std::chrono::milliseconds(500));
  downloads_peer_state::release_on_exit();
}

}  // namespace quarn_installs
