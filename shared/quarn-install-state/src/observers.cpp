#include "quarn_install_state/observers.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <system_error>

#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_install_state/database.hpp"
#include "text.hpp"

namespace quarn_install_state::downloads {
namespace {

using foundation::sqlite::ColumnType;
using foundation::sqlite::Statement;
namespace result_code = foundation::sqlite::result_code;

std::string_view class_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::Float: return "REAL";
    case ColumnType::Text: return "TEXT";
    case ColumnType::Blob: return "BLOB";
    case ColumnType::Null: return "NULL";
  }
  return "NULL";
}

// The four reads every row record of the file uses. Nothing is converted: an
// integer is never taken from text or from a REAL, and text is not trimmed.
class ColumnReader {
 public:
  explicit ColumnReader(const Statement& row) : row_(row) {}

  DatabaseResult<std::optional<std::string>> optional_text(int index) const {
    if (auto present = check_index(index); !present) return std::unexpected(present.error());
    const ColumnType type = row_.column_type(index);
    if (type == ColumnType::Null) return std::optional<std::string>();
    if (type != ColumnType::Text) return std::unexpected(type_error(index, type));
    std::string value = row_.column_text(index);
    if (!foundation::is_valid_utf8(value)) {
      return std::unexpected(DatabaseError::with_code(
          result_code::Mismatch, text::fill("column {} ({}) holds text that is not valid UTF-8", index, row_.column_name(index))));
    }
    return std::optional<std::string>(std::move(value));
  }

  DatabaseResult<std::string> text(int index) const {
    auto value = optional_text(index);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(type_error(index, ColumnType::Null));
    return std::move(**value);
  }

  DatabaseResult<std::optional<std::int64_t>> optional_integer(int index) const {
    if (auto present = check_index(index); !present) return std::unexpected(present.error());
    const ColumnType type = row_.column_type(index);
    if (type == ColumnType::Null) return std::optional<std::int64_t>();
    if (type != ColumnType::Integer) return std::unexpected(type_error(index, type));
    return std::optional<std::int64_t>(row_.column_int64(index));
  }

  DatabaseResult<std::int64_t> integer(int index) const {
    auto value = optional_integer(index);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(type_error(index, ColumnType::Null));
    return **value;
  }

 private:
  DatabaseResult<void> check_index(int index) const {
    if (index < 0 || index >= row_.column_count()) {
      return std::unexpected(DatabaseError::with_code(
          result_code::Range, text::fill("column index {} is beyond the row's {} columns", index, row_.column_count())));
    }
    return {};
  }

  DatabaseError type_error(int index, ColumnType found) const {
    return DatabaseError::with_code(result_code::Mismatch, text::fill("column {} ({}) holds {}", index,
                                                                      row_.column_name(index), class_name(found)));
  }

  const Statement& row_;
};

// Reads the nine columns both listings share, then writer_kind when the
// listing has it; the first failing read stops the mapping.
DatabaseResult<DownloadRow> map_row(const Statement& statement, bool with_writer_kind) {
  const ColumnReader read(statement);
  DownloadRow row;
  auto uid = read.text(0);
  if (!uid) return std::unexpected(uid.error());
  row.uid = std::move(*uid);
  auto version = read.text(1);
  if (!version) return std::unexpected(version.error());
  row.version = std::move(*version);
  auto arch = read.optional_text(2);
  if (!arch) return std::unexpected(arch.error());
  row.arch = std::move(*arch);
  auto state = read.text(3);
  if (!state) return std::unexpected(state.error());
  row.state = std::move(*state);
  auto total = read.integer(4);
  if (!total) return std::unexpected(total.error());
  row.bytes_total = *total;
  auto done = read.integer(5);
  if (!done) return std::unexpected(done.error());
  row.bytes_done = *done;
  auto pid = read.optional_integer(6);
  if (!pid) return std::unexpected(pid.error());
  row.pid = *pid;
  auto started = read.integer(7);
  if (!started) return std::unexpected(started.error());
  row.started_at = *started;
  auto updated = read.integer(8);
  if (!updated) return std::unexpected(updated.error());
  row.updated_at = *updated;
  if (with_writer_kind) {
    auto kind = read.optional_text(9);
    if (!kind) return std::unexpected(kind.error());
    row.writer_kind = std::move(*kind);
  }
  return row;
}

}  // namespace

DatabaseResult<DownloadRow> DownloadRow::from_row(const Statement& row) { return map_row(row, true); }

DatabaseResult<DownloadRow> DownloadRow::from_legacy_row(const Statement& row) { return map_row(row, false); }

}  // namespace quarn_install_state::downloads

namespace quarn_installs::install_state {
namespace {

using quarn_install_state::Connection;
using quarn_install_state::downloads::DownloadRow;
using foundation::sqlite::ColumnType;
using foundation::sqlite::Statement;

constexpr foundation::log::Target kLogTarget{"quarn_installs::install_state"};

// The one row of a one-row query, handed to `read`; nothing on any error,
// on no row, or when `read` refuses the row.
template <class Row, class Read>
std::optional<Row> one_row(const Connection& connection, std::string_view sql, Read read) {
  if (!connection) return std::nullopt;
  auto statement = connection.prepare(sql);
  if (!statement) return std::nullopt;
  auto ready = statement->step();
  if (!ready || !*ready) return std::nullopt;
  return read(*statement);
}

bool all_of_type(const Statement& row, std::initializer_list<std::pair<int, ColumnType>> columns) {
  return std::all_of(columns.begin(), columns.end(),
                     [&](const auto& column) { return row.column_type(column.first) == column.second; });
}

bool text_or_null(const Statement& row, int index) {
  const ColumnType type = row.column_type(index);
  return type == ColumnType::Null || type == ColumnType::Text;
}

std::optional<InstallHolderRow> holder_from(const Statement& row, bool with_writer_kind) {
  if (!all_of_type(row, {{0, ColumnType::Text}, {1, ColumnType::Text}, {2, ColumnType::Text}})) return std::nullopt;
  if (with_writer_kind && !text_or_null(row, 3)) return std::nullopt;
  return InstallHolderRow{row.column_text(0), row.column_text(1), row.column_text(2),
                          with_writer_kind ? row.column_optional_text(3) : std::nullopt};
}

std::optional<PeerInstallHolder> peer_holder_from(const Statement& row, bool with_writer_kind) {
  if (!all_of_type(row, {{0, ColumnType::Text}, {1, ColumnType::Text}, {2, ColumnType::Integer},
                         {3, ColumnType::Integer}})) {
    return std::nullopt;
  }
  if (with_writer_kind && !text_or_null(row, 4)) return std::nullopt;
  return PeerInstallHolder{row.column_text(0), row.column_text(1), row.column_int64(2), row.column_int64(3),
                     with_writer_kind ? row.column_optional_text(4) : std::nullopt};
}

// The one reader of the install slot row for observers: the given columns
// and writer_kind, and, when that fails (a file written before writer_kind
// existed, or no row), the same columns alone with no writer_kind.
template <class Row>
std::optional<Row> slot_row(const Connection& connection, std::string_view columns,
                            std::optional<Row> (*map)(const Statement& row, bool with_writer_kind)) {
  const std::string select = "SELECT " + std::string(columns);
  constexpr std::string_view kFrom = " FROM installs WHERE rowid = 1";
  if (auto row = one_row<Row>(connection, select + ", writer_kind" + std::string(kFrom),
                              [&](const Statement& statement) { return map(statement, true); })) {
    return row;
  }
  return one_row<Row>(connection, select + std::string(kFrom),
                      [&](const Statement& statement) { return map(statement, false); });
}

// Pulls rows one at a time; a row that does not map is skipped, and a
// failing step ends the list with what was read so far.
std::vector<DownloadRow> mapped_rows(Statement& statement, bool with_writer_kind) {
  std::vector<DownloadRow> rows;
  for (;;) {
    auto ready = statement.step();
    if (!ready || !*ready) break;
    auto row = with_writer_kind ? DownloadRow::from_row(statement) : DownloadRow::from_legacy_row(statement);
    if (row) rows.push_back(std::move(*row));
  }
  return rows;
}

// Ends the snapshot's read transaction; nothing was written, so a rollback.
struct ReadTransaction {
  const Connection& connection;
  ~ReadTransaction() { (void)connection.exec("ROLLBACK"); }
};

}  // namespace

std::optional<std::int64_t> data_version(const Connection& connection) {
  return one_row<std::int64_t>(connection, "PRAGMA data_version", [](const Statement& row) -> std::optional<std::int64_t> {
    if (row.column_count() < 1 || row.column_type(0) != ColumnType::Integer) return std::nullopt;
    return row.column_int64(0);
  });
}

std::optional<InstallHolderRow> read_install_holder(const Connection& connection) {
  return slot_row<InstallHolderRow>(connection, "uid, version, phase", &holder_from);
}

std::optional<PeerInstallHolder> read_peer_holder(const Connection& connection) {
  return slot_row<PeerInstallHolder>(connection, "version, phase, pid, updated_at", &peer_holder_from);
}

std::vector<DownloadRow> list_download_rows(const Connection& connection) {
  if (!connection) return {};
  if (auto statement = connection.prepare(
          "SELECT uid, version, arch, state, bytes_total, bytes_done, pid, started_at, updated_at, writer_kind "
          "FROM downloads ORDER BY started_at")) {
    return mapped_rows(*statement, true);
  }
  if (auto statement = connection.prepare(
          "SELECT uid, version, arch, state, bytes_total, bytes_done, pid, started_at, updated_at "
          "FROM downloads ORDER BY started_at")) {
    return mapped_rows(*statement, false);
  }
  return {};
}

std::optional<InstallStateSnapshot> read_snapshot(const Connection& connection) {
  if (!connection || !connection.exec("BEGIN DEFERRED")) return std::nullopt;
  const ReadTransaction transaction{connection};
  InstallStateSnapshot snapshot;
  snapshot.holder = read_install_holder(connection);
  snapshot.holder_heartbeat = one_row<std::pair<std::int64_t, std::int64_t>>(
      connection, "SELECT pid, updated_at FROM installs WHERE rowid = 1",
      [](const Statement& row) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        if (!all_of_type(row, {{0, ColumnType::Integer}, {1, ColumnType::Integer}})) return std::nullopt;
        return std::pair(row.column_int64(0), row.column_int64(1));
      });
  snapshot.downloads = list_download_rows(connection);
  std::stable_sort(snapshot.downloads.begin(), snapshot.downloads.end(),
                   [](const DownloadRow& a, const DownloadRow& b) { return a.uid < b.uid; });
  const auto version = data_version(connection);
  if (!version) return std::nullopt;
  snapshot.data_version = *version;
  return snapshot;
}

std::uint64_t dismiss_failed_downloads(const std::vector<std::string>& uids) {
  const auto path = install_state_path();
  if (!path) return 0;
  return quarn_install_state::dismiss_failed_downloads_at(*path, uids);
}

}  // namespace quarn_installs::install_state

namespace quarn_install_state {

std::uint64_t dismiss_failed_downloads_at(const std::filesystem::path& path, const std::vector<std::string>& uids) {
  namespace text = quarn_install_state::text;
  using quarn_installs::install_state::kLogTarget;
  // A read-write open that never creates: a missing file has no rows to
  // dismiss, and creating one here would leave a file without schema or
  // private mode for the next program to trip over. The path is a plain file
  // name, never a URI.
  auto connection = Connection::open(path, {.mode = foundation::sqlite::OpenMode::ReadWrite,
                                            .busy_timeout = std::chrono::milliseconds(5000)});
  if (!connection) {
    std::error_code missing;
    if (!std::filesystem::exists(path, missing) && !missing) return 0;
    foundation::log::warn(kLogTarget,
                          text::fill("dismiss_failed_downloads: failed to open the store: {}", connection.error().detail));
    return 0;
  }
  constexpr std::string_view kDelete = "DELETE FROM downloads WHERE uid = ?1 AND state = 'failed'";
  auto statement = connection->prepare(kDelete);
  if (!statement) {
    foundation::log::warn(kLogTarget, text::fill("dismiss_failed_downloads: prepare failed: {}", statement.error().detail));
    return 0;
  }
  std::uint64_t deleted = 0;
  for (std::size_t i = 0; i < uids.size(); ++i) {
    // A statement that ran may not be bound again before a reset, so every
    // uid after the first gets a fresh one.
    if (i > 0) statement = connection->prepare(kDelete);
    auto done = statement ? statement->bind_text(1, uids[i]).run() : std::unexpected(statement.error());
    if (!done) {
      foundation::log::warn(kLogTarget,
                            text::fill("dismiss_failed_downloads: delete failed for {}: {}", uids[i], done.error().detail));
      continue;
    }
    deleted += static_cast<std::uint64_t>(connection->changes());
  }
  return deleted;
}

}  // namespace quarn_install_state
