// The refresh passes over every registered project, the single refresh
// after an add, and the write-back of a pass in one transaction.
#include <thread>

#include <pthread.h>

#include "conversions.hpp"
#include "log_lines.hpp"
#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects::project_refresh {

using quarn_store::Json;
namespace qpr = quarn_project_registry;

namespace {

using Rows = std::vector<std::pair<std::string, Json>>;

struct Resolved {
  NowFn now;
  RefreshGate* gate;
  RefreshQuarantine* quarantine;
  LinkStates* links;
  const FolderProbe* probe;
};

Resolved resolve(const RefreshEnvironment& env) {
  return {env.now ? env.now : NowFn([] { return Clock::now(); }), env.gate ? env.gate : &refresh_gate(),
          env.quarantine ? env.quarantine : &refresh_quarantine(), env.link_states ? env.link_states : &link_states(),
          env.probe ? env.probe : &real_folder_probe()};
}

std::expected<std::filesystem::path, ChainedError> config_dir_of(const RefreshEnvironment& env) {
  if (env.config_dir) return *env.config_dir;
  return detail::config_dir();
}

std::expected<Rows, ChainedError> rows_of(qpr::Connection& connection) {
  auto rows = qpr::read_project_rows(connection);
  if (!rows) return std::unexpected(ChainedError(std::move(rows.error())));
  Rows out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    if (auto value = quarn_store::parse_json(row.data)) out.emplace_back(std::move(row.path), std::move(*value));
  }
  return out;
}

std::expected<Rows, ChainedError> read_pass_rows(const std::filesystem::path& config_dir) {
  std::error_code ec;
  const auto db = config_dir / "quarn.db";
  if (std::filesystem::is_regular_file(db, ec)) {
    auto connection = qpr::open_registry_read_only(config_dir);
    if (!connection) return std::unexpected(ChainedError(std::move(connection.error())));
    auto rows = rows_of(*connection);
    if (!rows) return rows;
    if (!rows->empty()) return rows;
    auto done = qpr::legacy_import_done(*connection);
    if (done && *done) return Rows{};
  }
  const LegacyProjects legacy = read_legacy_projects(config_dir);
  if (legacy.kind != LegacyProjects::Kind::Entries || legacy.entries.empty()) return Rows{};
  {
    auto created = open_project_registry(config_dir);
    if (!created) return std::unexpected(std::move(created.error()));
  }
  auto connection = qpr::open_registry_read_only(config_dir);
  if (!connection) return std::unexpected(ChainedError(std::move(connection.error())));
  return rows_of(*connection);
}

std::int64_t wall_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

RefreshOptions make_options(const RefreshEnvironment& env, const Resolved& r, const std::filesystem::path& dir,
                            Instant pass_started, bool bulk) {
  RefreshOptions options;
  options.pass_started = pass_started;
  options.start_timeout = env.start_timeout;
  options.read_timeout = env.read_timeout;
  options.quarantine_for = env.quarantine_for;
  options.quarantine = r.quarantine;
  options.show_product_names = read_show_product_names(dir);
  options.edit_generation_seen = edit_generation().load();
  options.bulk_pass = bulk;
  return options;
}

struct PassResult {
  std::uint64_t rows = 0;
  std::vector<std::string> connected;
};

std::expected<PassResult, ChainedError> run_pass(const RefreshEnvironment& env, const Resolved& r) {
  auto dir = config_dir_of(env);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const Instant pass_started = r.now();
  auto rows = read_pass_rows(*dir);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (env.after_rows_read) env.after_rows_read();
  const RefreshOptions options = make_options(env, r, *dir, pass_started, true);
  ParallelResult result =
      refresh_in_parallel(std::min(rows->size(), env.max_threads), *rows, options, *r.probe, env.reader);
  PassResult pass;
  if (!result.changed.empty()) {
    auto written = write_refreshed_record(*dir, result.changed);
    if (!written) return std::unexpected(std::move(written.error()));
    pass.rows = *written;
  }
  pass.connected = merge_link_observations(*r.links, result.samples);
  return pass;
}

}  // namespace

RefreshGate& refresh_gate() {
  static RefreshGate gate;
  return gate;
}

bool read_show_product_names(const std::filesystem::path& config_dir) {
  const auto document = quarn_store::read_document_value(config_dir, "user-settings");
  if (!document) return false;
  const Json* projects = quarn_store::find_member(*document, "projects");
  if (projects == nullptr || !projects->is_object()) return false;
  const Json* flag = quarn_store::find_member(*projects, "showProductNames");
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

ParallelResult refresh_in_parallel(std::size_t threads, const Rows& rows, const RefreshOptions& options,
                                   const FolderProbe& probe, const FactsReader& reader) {
  std::atomic<std::size_t> next{0};
  std::mutex samples_mutex;
  std::mutex changed_mutex;
  ParallelResult result;
  const auto worker = [&] {
    RefreshWorkerSlot slot(reader);
    while (true) {
      const std::size_t index = next.fetch_add(1);
      if (index >= rows.size()) break;
      const auto& [path, record] = rows[index];
      RefreshOutcome outcome = refresh_record(path, record, options, probe, slot);
      if (outcome.sample) {
        std::lock_guard lock(samples_mutex);
        result.samples.push_back(std::move(*outcome.sample));
      }
      if (outcome.changes) {
        std::lock_guard lock(changed_mutex);
        result.changed.push_back({path, record, std::move(*outcome.changes)});
      }
    }
    slot.clear();
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      pool.emplace_back([&worker] {
        pthread_setname_np(pthread_self(), "quarn-project-r");
        worker();
      });
    } catch (const std::system_error&) {
      // A thread the system refuses is no error; the others share its rows.
    }
  }
  result.threads_started = pool.size();
  if (pool.empty()) worker();
  for (auto& thread : pool) thread.join();
  return result;
}

std::expected<std::uint64_t, ChainedError> write_refreshed_record(const std::filesystem::path& config_dir,
                                                                  const std::vector<ChangedRecord>& changed) {
  auto connection = open_project_registry(config_dir);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = qpr::begin_write(*connection);
  if (!transaction) return std::unexpected(ChainedError(std::move(transaction.error())));
  const std::int64_t now = wall_millis();
  std::uint64_t count = 0;
  for (const auto& entry : changed) {
    auto data = detail::select_row_data(*connection, entry.path);
    if (!data) return std::unexpected(std::move(data.error()));
    if (!*data) continue;  // removed since the pass read it
    auto current = quarn_store::parse_json(**data);
    if (!current) continue;
    if (!apply_fact_changes(entry.changes, *current, entry.snapshot)) continue;
    auto updated = update_project_row(*connection, quarn_store::to_json_text(*current), now, entry.path);
    if (!updated) return std::unexpected(ChainedError(std::move(updated.error())));
    ++count;
  }
  if (auto committed = qpr::commit(*transaction); !committed) {
    return std::unexpected(ChainedError(std::move(committed.error())));
  }
  return count;
}

std::expected<RefreshSummary, ChainedError> refresh_all(bool throttled) { return refresh_all(throttled, {}); }

std::expected<RefreshSummary, ChainedError> refresh_all(bool throttled, const RefreshEnvironment& env) {
  const Resolved r = resolve(env);
  auto& gate = *r.gate;
  {
    std::lock_guard lock(gate.mutex);
    const Instant now = r.now();
    if (gate.running) {
      if (!throttled) gate.rerun_requested = true;
      return RefreshSummary{};
    }
    if (throttled && (!gate.last_started || now < *gate.last_started || now - *gate.last_started < env.throttle)) {
      return RefreshSummary{};
    }
    gate.running = true;
    gate.last_started = now;
  }
  RefreshSummary summary;
  summary.ran = true;
  for (bool first = true;; first = false) {
    auto pass = run_pass(env, r);
    bool rerun = false;
    {
      std::lock_guard lock(gate.mutex);
      if (gate.rerun_requested && pass) {
        gate.rerun_requested = false;
        gate.last_started = r.now();
        rerun = true;
      } else {
        gate.running = false;
        gate.rerun_requested = false;
      }
    }
    if (!pass) {
      if (first) return std::unexpected(std::move(pass.error()));
      // The earlier passes of this call were merged already: their newly
      // connected projects are announced now or never, so a failed rerun
      // reports what it can instead of dropping them.
      log_error("project refresh from disk failed", pass.error());
      break;
    }
    summary.rows_rewritten += pass->rows;
    for (auto& path : pass->connected) summary.connected_paths.push_back(std::move(path));
    if (!rerun) break;
  }
  if (detail::logging_on()) {
    detail::write_log(detail::kRefreshTarget,
                      "project refresh from disk: " + std::to_string(summary.rows_rewritten) + " row(s) rewritten");
  }
  return summary;
}

std::expected<bool, ChainedError> refresh_project_at(std::string_view project_path) {
  return refresh_project_at(project_path, {});
}

std::expected<bool, ChainedError> refresh_project_at(std::string_view project_path, const RefreshEnvironment& env) {
  const Resolved r = resolve(env);
  auto dir = config_dir_of(env);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const Instant pass_started = r.now();
  Json record;
  {
    auto connection = qpr::open_registry_read_only(*dir);
    if (!connection) return std::unexpected(ChainedError(std::move(connection.error())));
    auto data = detail::select_row_data(*connection, project_path);
    if (!data) return std::unexpected(std::move(data.error()));
    if (!*data) return false;
    auto parsed = quarn_store::parse_json(**data);
    if (!parsed) return false;
    record = std::move(*parsed);
  }
  const RefreshOptions options = make_options(env, r, *dir, pass_started, false);
  RefreshOutcome outcome;
  {
    RefreshWorkerSlot slot(env.reader);
    outcome = refresh_record(project_path, record, options, *r.probe, slot);
  }
  bool rewritten = false;
  if (outcome.changes) {
    auto written = write_refreshed_record(*dir, {{std::string(project_path), record, std::move(*outcome.changes)}});
    if (!written) return std::unexpected(std::move(written.error()));
    rewritten = *written != 0;
  }
  if (outcome.sample) merge_link_observations(*r.links, {*outcome.sample});
  return rewritten;
}

}  // namespace quarn_projects::project_refresh
