#include <unistd.h>

#include "clock.hpp"
#include "log_targets.hpp"
#include "paths.hpp"
#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_download_plan/naming.hpp"
#include "quarn_install_state/database.hpp"
#include "quarn_installs/claims.hpp"
#include "quarn_installs/peer_state.hpp"
#include "quarn_proc/liveness.hpp"
#include "quarn_releases/manifest_url.hpp"

namespace quarn_installs {
namespace {

using quarn_install_state::Connection;
using quarn_install_state::DatabaseResult;

constexpr foundation::log::Target kLogTarget = log_targets::kDownloads;
constexpr std::string_view kSource = "downloads";

std::int64_t own_pid() { return static_cast<std::int64_t>(::getpid()); }

std::int64_t now() { return static_cast<std::int64_t>(std::min<std::uint64_t>(now_ms(), INT64_MAX)); }

DatabaseResult<void> write_claim(const Connection& connection, const std::string& text) {
  auto stmt = connection.prepare(
      "INSERT INTO file_claims(pid, source, path, updated_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(pid, source, path) DO UPDATE SET updated_at = excluded.updated_at");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int64(1, own_pid()).bind_text(2, kSource).bind_text(3, text).bind_int64(4, now());
  return stmt->run();
}

DatabaseResult<bool> claimed_by_self(const Connection& connection, const std::string& text) {
  auto stmt = connection.prepare("SELECT 1 FROM file_claims WHERE pid = ? AND source = 'downloads' AND path = ?");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int64(1, own_pid()).bind_text(2, text);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row;
}

// One attempt under the write lock: true when the candidate is now claimed,
// false when someone holds it. Leaving early rolls the transaction back.
DatabaseResult<bool> try_claim(const Connection& connection, const std::filesystem::path& candidate) {
  auto transaction = foundation::sqlite::Transaction::begin_immediate(connection);
  if (!transaction) return std::unexpected(transaction.error());
  const std::string text = claim_text(candidate);
  auto others = files_claimed_by_others(connection, own_pid());
  if (!others) return std::unexpected(others.error());
  if (others->contains(text)) return false;
  auto mine = claimed_by_self(connection, text);
  if (!mine) return std::unexpected(mine.error());
  if (*mine) return false;
  if (auto written = write_claim(connection, text); !written) return std::unexpected(written.error());
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return true;
}

std::filesystem::path next_candidate(const std::filesystem::path& candidate) {
  const std::string name = candidate.filename().string();
  const bool usable = !name.empty() && foundation::is_valid_utf8(name);
  return candidate.parent_path() / quarn_download_plan::naming::numbered_name(usable ? name : "download");
}

std::string for_log(const std::filesystem::path& path) { return quarn_releases::manifest_url::redacted_location(claim_text(path)); }

}  // namespace

std::string claim_text(const std::filesystem::path& path) { return foundation::lossy_utf8_per_subpart(path.native()); }

DatabaseResult<std::set<std::string>> files_claimed_by_others(const Connection& connection, std::int64_t own) {
  auto stmt = connection.prepare("SELECT pid, path FROM file_claims");
  if (!stmt) return std::unexpected(stmt.error());
  std::set<std::string> paths;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return paths;
    const std::int64_t pid = stmt->column_int64(0);
    if (pid != own && quarn_proc::pid_alive(pid)) paths.insert(stmt->column_text(1));
  }
}

std::filesystem::path claim_download_file(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout) {
  auto store = open_claims_store();
  if (!store) return path;
  downloads_peer_state::register_shutdown_once();
  if (busy_timeout != kClaimBusyTimeout) store->set_busy_timeout(busy_timeout);
  std::filesystem::path candidate = path;
  for (int attempt = 0; attempt < kClaimCandidates; ++attempt) {
    auto claimed = try_claim(*store, candidate);
    if (!claimed) {
      foundation::log::info(kLogTarget, "file claims: could not claim " + for_log(candidate) +
                                            "; going on unclaimed: " + claimed.error().detail);
      return path;
    }
    if (*claimed) return candidate;
    candidate = next_candidate(candidate);
  }
  // Any name given now would carry no claim and may be another process's
  // file; the caller's own name is the least surprising.
  foundation::log::info(kLogTarget, "file claims: every one of " + std::to_string(kClaimCandidates) + " names for " +
                                        for_log(path) + " is claimed; going on unclaimed");
  return path;
}

std::filesystem::path claim_fresh_download_file(const std::filesystem::path& path) {
  std::filesystem::path candidate = path;
  for (int attempt = 0; attempt < kClaimCandidates; ++attempt) {
    candidate = next_candidate(candidate);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(quarn_download_plan::naming::partial_path(candidate), error)))
      continue;
    const auto claimed = claim_download_file(candidate);
    if (same_path(claimed, candidate)) return claimed;
    drop_file_claim(claimed);
  }
  return claim_download_file(candidate);
}

void refresh_file_claim(const std::filesystem::path& path) {
  auto store = open_claims_store();
  if (!store) return;
  downloads_peer_state::register_shutdown_once();
  (void)write_claim(*store, claim_text(path));
}

void drop_file_claim(const std::filesystem::path& path) {
  auto store = open_claims_store();
  if (!store) return;
  auto stmt = store->prepare("DELETE FROM file_claims WHERE pid = ? AND source = ? AND path = ?");
  if (!stmt) return;
  stmt->bind_int64(1, own_pid()).bind_text(2, kSource).bind_text(3, claim_text(path));
  (void)stmt->run();
}

}  // namespace quarn_installs
