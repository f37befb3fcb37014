#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include "clock.hpp"
#include "log_targets.hpp"
#include "paths.hpp"
#include "foundation/log.hpp"
#include "quarn_install_state/database.hpp"
#include "quarn_install_state/downloads.hpp"
#include "quarn_installs/peer_state.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_installs/transfer.hpp"
#include "quarn_proc/liveness.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_installs::downloads_peer_state {
namespace {

constexpr foundation::log::Target kLogTarget = log_targets::kDownloadsPeerState;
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

}  // namespace

void register_shutdown_once() {
  static std::once_flag once;
  std::call_once(once, [] { install_seam::on_shutdown(&quarn_installs::drop_process_claims); });
}

namespace {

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
    foundation::log::info(kLogTarget, "install state: " + std::string(name) + " failed: " + done.error().detail);
    p.connection.reset();
  }
}

quarn_install_state::DatabaseResult<void> transaction_body(const quarn_install_state::Connection& connection,
                                                           std::string_view uid, const DownloadRowRequest& request,
                                                           std::uint64_t total, std::int64_t pid, std::int64_t now_ms,
                                                           const std::optional<std::string>& pattern,
                                                           std::optional<LiveDuplicate>& duplicate) {
  namespace rows = quarn_install_state::downloads;
  const std::int64_t cutoff = now_ms - kStaleMs;

  auto live = rows::owned_downloading_rows(connection);
  if (!live) return std::unexpected(live.error());
  for (const auto& row : *live) {
    if (row.updated_at >= cutoff || quarn_proc::pid_alive(*row.pid)) continue;
    if (auto r = rows::fail_stale_row(connection, row.uid, *row.pid, now_ms); !r) return r;
  }

  if (auto r = rows::prune_finished_rows(connection, cutoff); !r) return r;

  auto pids = rows::other_claim_pids(connection, pid);
  if (!pids) return std::unexpected(pids.error());
  for (const auto other : *pids) {
    if (quarn_proc::pid_alive(other)) continue;
    if (auto r = rows::drop_claims_of(connection, other); !r) return r;
  }

  if (pattern) {
    if (auto r = rows::delete_earlier_attempts(connection, *pattern, uid, kWriterKind); !r) return r;
  }

  const rows::RowRequest row_request{request.version, request.arch, request.modules_json};
  auto same = rows::active_rows_of_request(connection, row_request, uid);
  if (!same) return std::unexpected(same.error());
  for (const auto& row : *same) {
    if (row.pid && *row.pid != pid && quarn_proc::pid_alive(*row.pid)) {
      if (!duplicate) duplicate = LiveDuplicate{row.uid, *row.pid};
      continue;
    }
    if (row.updated_at < cutoff) {
      if (auto r = rows::delete_row(connection, row.uid); !r) return r;
    }
  }

  return rows::enqueue_row(connection, uid, row_request, clamp(total), pid, now_ms, kWriterKind);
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

quarn_install_state::DatabaseResult<std::optional<LiveDuplicate>> sweep_stale_rows(
    const quarn_install_state::Connection& connection, std::string_view uid, const DownloadRowRequest& request,
    std::uint64_t total, std::int64_t pid, std::int64_t now_ms, const std::optional<std::string>& pattern) {
  // Dropped before its commit, the transaction rolls back.
  auto transaction = foundation::sqlite::Transaction::begin_immediate(connection);
  if (!transaction) return std::unexpected(transaction.error());
  std::optional<LiveDuplicate> duplicate;
  if (auto body = transaction_body(connection, uid, request, total, pid, now_ms, pattern, duplicate); !body) {
    return std::unexpected(body.error());
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return duplicate;
}

quarn_install_state::DatabaseResult<void> update_progress(const quarn_install_state::Connection& connection,
                                                          std::string_view uid, std::int64_t pid, bool downloading,
                                                          std::uint64_t done, std::uint64_t total, std::int64_t now_ms) {
  return quarn_install_state::downloads::update_progress(connection, uid, pid, downloading, clamp(done), clamp(total),
                                                         now_ms);
}

quarn_install_state::DatabaseResult<void> remove_row(const quarn_install_state::Connection& connection,
                                                     std::string_view uid, std::int64_t pid) {
  return quarn_install_state::downloads::remove_row(connection, uid, pid);
}

quarn_install_state::DatabaseResult<void> release_rows(const quarn_install_state::Connection& connection,
                                                       std::int64_t pid) {
  return quarn_install_state::downloads::release_rows(connection, pid);
}

void publish_enqueue(std::string_view uid, const DownloadRowRequest& request, std::optional<std::uint64_t> total) {
  const auto pattern = uid_pattern(uid);
  publish("enqueue", [&](const quarn_install_state::Connection& connection, std::int64_t pid,
                         std::int64_t now_ms) -> quarn_install_state::DatabaseResult<void> {
    auto duplicate = sweep_stale_rows(connection, uid, request, total.value_or(0), pid, now_ms, pattern);
    if (!duplicate) return std::unexpected(duplicate.error());
    if (*duplicate)
      foundation::log::info(kLogTarget, "install state: " + request.version + " is also being downloaded by pid " +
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
                          std::int64_t now_ms) -> quarn_install_state::DatabaseResult<void> {
    auto finished = quarn_install_state::downloads::finish_row(
        connection, uid, pid, quarn_install_state::downloads::Complete{clamp(done)}, now_ms);
    if (!finished) return std::unexpected(finished.error());
    return {};
  });
}

void publish_fail(std::string_view uid, std::string_view failure) {
  publish("fail", [&](const quarn_install_state::Connection& connection, std::int64_t pid,
                      std::int64_t now_ms) -> quarn_install_state::DatabaseResult<void> {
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
      foundation::log::info(kLogTarget, "install state: exit release failed: " + released.error().detail);
  }
  p.released_paths.push_back(*path);
  p.connection.reset();
}

}  // namespace quarn_installs::downloads_peer_state

namespace quarn_installs {

void drop_process_claims() {
  drain_active_transfers(std::chrono::milliseconds(500));
  downloads_peer_state::release_on_exit();
  downloads_peer_state::forget_claimed_paths();
  // Every claim of this process, whatever its source: after a clean exit no
  // other process has to wait for this one's files.
  auto store = open_claims_store();
  if (!store) return;
  auto stmt = store->prepare("DELETE FROM file_claims WHERE pid = ?");
  if (!stmt) return;
  stmt->bind_int64(1, static_cast<std::int64_t>(::getpid()));
  (void)stmt->run();
}

}  // namespace quarn_installs
